#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "app/platform/Sheet.h"
#include "app/voHelp.h"

class AppDelegate;

// The preferences sheet: the welcome window at start, and what a double click does on a file
// and on an application. The controls are filled from the settings at every showing, so a
// change made meanwhile (in the welcome window) is never written back over; Close stores them.
class voPreferences : public Sheet {
 public:
  explicit voPreferences(AppDelegate& app);

  void loadPrefs();
  void showModal(QWidget* parent);
  void hideModal();
  void btnCloseClicked();

  QCheckBox* cbWelcomeScreen;
  QComboBox* pubFileAction;  // item 0 extracts, item 1 views
  QComboBox* pubAppAction;   // item 0 extracts, item 1 browses into it
  QPushButton* btnClose;

 private:
  AppDelegate& app_;
  voHelp _hlp;
};
