/*
 * Runs the encryption sheet: it collects a password typed twice and a key length, checks them with
 * passwordProblem and, when they pass, closes and hands the password, the choice and the serial
 * given to showModal to the delegate's encryptArchive. The fields are emptied at every showing and
 * hiding, and the English rule text serves as the key both for translation and for choosing which
 * field gets the focus.
 */
#include <QLabel>
#include <QStringView>
#include <QUrl>

#include "app/voEncryptArchive.h"

#include "app/AppDelegate.h"
#include "app/voTextField.h"
#include "app/platform/Alerts.h"
#include "app/platform/UiLoader.h"

namespace {

bool hasDecimalDigit(const QString& text) {
  // By code point: a digit outside the first plane is a surrogate pair in UTF-16.
  for (const char32_t c : QStringView(text).toUcs4()) {
    if (QChar::category(c) == QChar::Number_DecimalDigit) return true;
  }
  return false;
}

}  // namespace

voEncryptArchive::voEncryptArchive(AppDelegate& owner)
    : Sheet("voEncryptArchive"),
      btnOK(requireOutlet<QPushButton>(window(), "btnOK")),
      btnCancel(requireOutlet<QPushButton>(window(), "btnCancel")),
      edtPassword(requireOutlet<QLineEdit>(window(), "edtPassword")),
      edtConfirm(requireOutlet<QLineEdit>(window(), "edtConfirm")),
      lblError(requireOutlet<QLabel>(window(), "lblError")),
      rb128(requireOutlet<QRadioButton>(window(), "rb128")),
      rb256(requireOutlet<QRadioButton>(window(), "rb256")),
      lnkPasswords(requireOutlet<voTextField>(window(), "lnkPasswords")),
      owner_(owner),
      title_(window()->windowTitle()) {
  QObject::connect(btnOK, &QPushButton::clicked, window(), [this] { btnOKClicked(); });
  QObject::connect(btnCancel, &QPushButton::clicked, window(), [this] { btnCancelClicked(); });
  QObject::connect(rb128, &QRadioButton::clicked, window(), [this] { rb128Clicked(); });
  QObject::connect(rb256, &QRadioButton::clicked, window(), [this] { rb256Clicked(); });
  lnkPasswords->setClickTarget([this] { lnkPasswordsClicked(); });
  // The error line keeps its place while hidden, so the sheet does not jump when it appears.
  QSizePolicy keepPlace = lblError->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  lblError->setSizePolicy(keepPlace);
  // Escape ends the sheet as Cancel does.
  QObject::connect(window(), &QDialog::rejected, window(), [this] { hideModal(); });
}

QString voEncryptArchive::passwordProblem(const QString& password, const QString& confirmation) {
  // Rules are checked in this order and the first failure wins: an empty pair reports the missing
  // password, not a mismatch.
  if (password.isEmpty()) return "Enter a password.";
  if (confirmation.isEmpty()) return "Enter a password confirmation.";
  if (password != confirmation) return "Confirmation does not match.";
  // This counts UTF-16 units: "abcdefg1" (8) passes this rule, while "abc1" (4) fails it.
  if (password.size() <= 7) return "Password needs to be at least 8 characters.";
  if (!hasDecimalDigit(password)) return "Password needs to contain a number.";
  return {};
}

void voEncryptArchive::clearFields() {
  // Overwrite what the fields held before they let go of it.
  for (QLineEdit* field : {edtPassword, edtConfirm}) {
    QString text = field->text();
    // Before clearing, the field's text is replaced by as many NUL characters, and the local copy
    // read from it goes to wipeString.
    field->setText(QString(text.size(), QChar('\0')));
    field->clear();
    wipeString(text);
  }
}

void voEncryptArchive::showModal(QWidget* parent, uint64_t serial) {
  if (showing()) return;
  serial_ = serial;
  clearFields();
  lblError->hide();
  // The later call wins, so every showing starts with 256 bits chosen.
  rb128Clicked();
  rb256Clicked();
  owner_.localizeNib("voEncryptArchive", window());
  window()->setWindowTitle(owner_.getNibLocString("voEncryptArchive", title_));
  beginSheet(parent);
  edtPassword->setFocus();
}

void voEncryptArchive::hideModal() {
  clearFields();
  endSheet();
}

void voEncryptArchive::showError(const QString& text) {
  lblError->setText(text);
  lblError->show();
}

void voEncryptArchive::btnOKClicked() {
  QString password = edtPassword->text();
  QString confirmation = edtConfirm->text();
  const QString problem = passwordProblem(password, confirmation);
  // The confirmation is not needed once compared; the password is kept only on success.
  wipeString(confirmation);
  if (!problem.isEmpty()) {
    wipeString(password);
    showError(owner_.getLocMsg(problem));
    // The untranslated rule text picks the field to focus, so these literals must match the ones
    // in passwordProblem.
    if (problem == QLatin1String("Enter a password.")) {
      edtPassword->setFocus();
    } else if (problem == QLatin1String("Enter a password confirmation.") ||
               problem == QLatin1String("Confirmation does not match.")) {
      edtConfirm->setFocus();
    } else {
      // A password that is too short or has no digit is retyped from scratch: the confirmation is
      // emptied and the focus returns to the password.
      edtConfirm->clear();
      edtPassword->setFocus();
    }
    return;
  }
  // The key length and the serial are read before hideModal; password was read from its field
  // earlier, so it survives clearFields.
  const bool aes256 = rb256->isChecked();
  const uint64_t serial = serial_;
  hideModal();
  owner_.encryptArchive(std::move(password), aes256, serial);
}

void voEncryptArchive::rb128Clicked() {
  rb128->setChecked(true);
  rb256->setChecked(false);
}

void voEncryptArchive::rb256Clicked() {
  rb128->setChecked(false);
  rb256->setChecked(true);
}

void voEncryptArchive::lnkPasswordsClicked() { owner_.openUrl(owner_.helpPage("secure-passwords", "passwords")); }
