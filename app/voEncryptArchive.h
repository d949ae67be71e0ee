#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

#include <functional>

#include "app/platform/Sheet.h"
#include "app/voTextField.h"

class AppDelegate;

// The encryption sheet: a password typed twice, the key length, and the rules a password must
// pass before the archive is encrypted with it.
class voEncryptArchive : public Sheet {
 public:
  explicit voEncryptArchive(AppDelegate& owner);

  // The first rule `password` and `confirmation` fail, as its English text; empty when they
  // pass all.
  static QString passwordProblem(const QString& password, const QString& confirmation);

  // Starts every showing with empty fields, no error and 256 bits; `serial` names the archive
  // the sheet is for.
  void showModal(QWidget* parent, uint64_t serial);
  void hideModal();
  void showError(const QString& text);
  void btnOKClicked();
  void btnCancelClicked() { hideModal(); }
  void rb128Clicked();
  void rb256Clicked();
  void lnkPasswordsClicked();

  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLineEdit* edtPassword;
  QLineEdit* edtConfirm;
  QLabel* lblError;
  QRadioButton* rb128;
  QRadioButton* rb256;
  voTextField* lnkPasswords;

 private:
  void clearFields();

  AppDelegate& owner_;
  uint64_t serial_ = 0;
  QString title_;  // the window title in English
};
