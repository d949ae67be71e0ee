/*
 * Runs the new-archive options sheet. Each showing resets the controls to defaults and then lays
 * the confirmed choices over them. OK checks the password rules only when encryption is on, then
 * hideModal copies the controls into the confirmed fields that the option getters read. Cancel and
 * rejection leave those fields as they were. The password fields are emptied at every ending so
 * typed text does not linger in hidden widgets.
 */
#include "app/voNewOptions.h"

#include "app/platform/Alerts.h"
#include "app/platform/UiLoader.h"

namespace {

// The volume-size item selected before the confirmed index, which also starts at 2, is laid over
// it.
constexpr int kDefaultSplitIndex = 2;

// "650 MB" gives 650; a title that does not start with a number gives 0.
int megabytesOf(QString title) {
  // Worked: "650 MB" becomes "650", digits counts 3 and toInt gives 650; "CD" keeps digits at 0,
  // left(0) is empty, toInt fails and 0 comes back.
  title.remove(" MB");
  int digits = 0;
  while (digits < title.size() && title[digits].isDigit()) ++digits;
  bool ok = false;
  const int value = title.left(digits).toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

voNewOptions::voNewOptions(std::function<void(QWidget*)> localize, std::function<QString(const QString&)> getLocMsg,
                           std::function<void()> openSecurePasswordPage)
    : Sheet("voNewOptions"),
      cbExcludeMeta(requireOutlet<QCheckBox>(window(), "cbExcludeMeta")),
      cbExtraCompression(requireOutlet<QCheckBox>(window(), "cbExtraCompression")),
      cbSevenZip(requireOutlet<QCheckBox>(window(), "cbSevenZip")),
      cbSplit(requireOutlet<QCheckBox>(window(), "cbSplit")),
      pubSplit(requireOutlet<QComboBox>(window(), "pubSplit")),
      cbEncrypted(requireOutlet<QCheckBox>(window(), "cbEncrypted")),
      edtPassword(requireOutlet<QLineEdit>(window(), "edtPassword")),
      edtPasswordConfirmation(requireOutlet<QLineEdit>(window(), "edtPasswordConfirmation")),
      lblInfo(requireOutlet<QLabel>(window(), "lblInfo")),
      lblSecurePassword(requireOutlet<voTextField>(window(), "lblSecurePassword")),
      btnOK(requireOutlet<QPushButton>(window(), "btnOK")),
      btnCancel(requireOutlet<QPushButton>(window(), "btnCancel")),
      boxPassword_(requireOutlet<QWidget>(window(), "boxPassword")),
      localize_(std::move(localize)),
      getLocMsg_(std::move(getLocMsg)) {
  QObject::connect(btnOK, &QPushButton::clicked, window(), [this] { btnOKClicked(); });
  QObject::connect(btnCancel, &QPushButton::clicked, window(), [this] { btnCancelClicked(); });
  QObject::connect(cbEncrypted, &QCheckBox::clicked, window(), [this] { cbEncryptedClicked(); });
  QObject::connect(cbSplit, &QCheckBox::clicked, window(), [this] { cbSplitClicked(); });
  QObject::connect(cbSevenZip, &QCheckBox::clicked, window(), [this] { cbSvenzClicked(); });
  // Escape or the window's close button count as Cancel.
  QObject::connect(window(), &QDialog::rejected, window(), [this] { btnCancelClicked(); });
  lblSecurePassword->setClickTarget(std::move(openSecurePasswordPage));
  reset();
}

voNewOptions::~voNewOptions() {
  // The typed and confirmed passwords are cleared here as well, in case the sheet goes away while
  // showing.
  clearPasswordFields();
  wipeString(_password);
}

void voNewOptions::reset() {
  // Localizing runs first, so the secure-password label then gets its text from getLocMsg_
  // whatever localization set.
  localize_(window());
  for (QCheckBox* box : {cbExcludeMeta, cbExtraCompression, cbSevenZip, cbEncrypted, cbSplit}) box->setChecked(false);
  pubSplit->setEnabled(false);
  pubSplit->setCurrentIndex(kDefaultSplitIndex);
  boxPassword_->hide();
  // A warning from an earlier showing must not carry over.
  lblInfo->hide();
  lblSecurePassword->setText(getLocMsg_("Secure Password"));
  lblSecurePassword->show();
  cbEncrypted->setEnabled(true);
}

void voNewOptions::showConfirmed() {
  cbExcludeMeta->setChecked(_exclude_meta);
  cbExtraCompression->setChecked(_extra_compression);
  cbSevenZip->setChecked(_sevenzip);
  // With 7z confirmed, the split box shows unchecked and disabled, as cbSvenzClicked leaves it;
  // _split itself is not changed.
  cbSplit->setChecked(_split && !_sevenzip);
  cbSplit->setEnabled(!_sevenzip);
  pubSplit->setCurrentIndex(_split_index);
  pubSplit->setEnabled(cbSplit->isChecked());
  cbEncrypted->setChecked(_encrypt);
  boxPassword_->setVisible(_encrypt);
  edtPassword->setText(_password);
  edtPasswordConfirmation->setText(_password);
}

void voNewOptions::showModal(QWidget* parent) {
  if (showing()) return;
  reset();
  showConfirmed();
  beginSheet(parent);
}

void voNewOptions::hideModal() {
  if (!showing()) return;
  // The previous password is wiped before the new choices are read and is replaced only when
  // encryption stays on.
  wipeString(_password);
  _extra_compression = cbExtraCompression->isChecked();
  _exclude_meta = cbExcludeMeta->isChecked();
  _encrypt = cbEncrypted->isChecked();
  _sevenzip = cbSevenZip->isChecked();
  _split = cbSplit->isChecked();
  _split_index = pubSplit->currentIndex();
  // The size is read from the shown title ("650 MB" gives 650), and the index is kept separately
  // so the same item can be selected again.
  _split_size = megabytesOf(pubSplit->currentText());
  if (_encrypt) _password = edtPassword->text();
  clearPasswordFields();
  endSheet();
}

void voNewOptions::btnCancelClicked() {
  // The confirmed choices are untouched; the next showing puts them back over whatever was
  // changed.
  if (!showing()) return;
  clearPasswordFields();
  endSheet();
}

void voNewOptions::btnOKClicked() {
  if (!cbEncrypted->isChecked()) {
    hideModal();
    return;
  }
  const QString password = edtPassword->text();
  const QString confirmation = edtPasswordConfirmation->text();
  QLineEdit* focus = nullptr;
  // Only the first failing rule is shown, with focus on the field to fix, and the sheet stays
  // open. For example, "abc" fails the length rule before the confirmation is looked at.
  if (password.isEmpty()) {
    showWarning(getLocMsg_("Enter a password or turn off encryption"));
    focus = edtPassword;
  } else if (password.size() <= 7) {
    showWarning(getLocMsg_("Password is too short, minimum of 8 characters required"));
    focus = edtPassword;
  } else if (confirmation.isEmpty()) {
    showWarning(getLocMsg_("Enter password confirmation"));
    focus = edtPasswordConfirmation;
  } else if (password != confirmation) {
    showWarning(getLocMsg_("Password and confirmation do not match"));
    focus = edtPasswordConfirmation;
  }
  if (focus) {
    focus->setFocus();
    return;
  }
  hideModal();
}

void voNewOptions::showWarning(const QString& text) {
  lblInfo->setText(text);
  lblInfo->show();
}

void voNewOptions::cbEncryptedClicked() {
  if (cbEncrypted->isChecked()) {
    boxPassword_->show();
    edtPassword->setFocus();
  } else {
    boxPassword_->hide();
    lblInfo->hide();
  }
}

void voNewOptions::cbSplitClicked() { pubSplit->setEnabled(cbSplit->isChecked()); }

void voNewOptions::cbSvenzClicked() {
  if (cbSevenZip->isChecked()) {
    cbSplit->setChecked(false);
    // This is called by hand because setChecked does not emit clicked, so otherwise the size popup
    // would keep its enabled state.
    cbSplitClicked();
    cbSplit->setEnabled(false);
  } else {
    cbSplit->setEnabled(true);
  }
}

void voNewOptions::clearPasswordFields() {
  edtPassword->clear();
  edtPasswordConfirmation->clear();
}
