#pragma once
#include <QLabel>
#include <QPushButton>

#include "app/platform/Sheet.h"

class AppDelegate;

// The About sheet: the program's name and its version line.
class voAbout : public Sheet {
 public:
  explicit voAbout(AppDelegate& app);

  void showModal(QWidget* parent);
  void hideModal();
  void btnOKClicked();

  // "Version 2.5.1 (www.example.org)": short version, build and the maker's host name, when the
  // build names a site.
  QString versionLine() const;

  QLabel* lblVerzio;
  QPushButton* btnOK;

  // The version shown: the short version ("2.5") and the build ("1"); tests replace them.
  QString shortVersion;
  QString buildVersion;

 private:
  AppDelegate& app_;
};
