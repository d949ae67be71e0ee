#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/platform/Sheet.h"
#include "app/voTextField.h"

// The options sheet of the new-archive window: format, compression, metadata files, volumes
// and password. The choices count once OK has passed the password rules; showing the sheet
// again shows them, so that looking and confirming changes nothing.
class voNewOptions : public Sheet {
 public:
  // `localize` translates the sheet's widgets, `getLocMsg` a message; `openSecurePasswordPage`
  // runs when the link is clicked.
  voNewOptions(std::function<void(QWidget*)> localize, std::function<QString(const QString&)> getLocMsg,
               std::function<void()> openSecurePasswordPage);
  ~voNewOptions() override;

  void showModal(QWidget* parent);
  // Takes the controls as the confirmed choices and ends the sheet.
  void hideModal();
  void btnOKClicked();
  void btnCancelClicked();
  void cbEncryptedClicked();
  void cbSplitClicked();
  void cbSvenzClicked();
  void showWarning(const QString& text);

  bool option_sevenzip() const { return _sevenzip; }
  bool option_extra_compression() const { return _extra_compression; }
  bool option_exclude_meta() const { return _exclude_meta; }
  bool option_encrypt() const { return _encrypt; }
  bool option_split() const { return _split; }
  int option_split_size() const { return _split_size; }
  // Empty unless encryption was confirmed.
  QString option_password() const { return _password; }

  QCheckBox* cbExcludeMeta;
  QCheckBox* cbExtraCompression;
  QCheckBox* cbSevenZip;
  QCheckBox* cbSplit;
  QComboBox* pubSplit;
  QCheckBox* cbEncrypted;
  QLineEdit* edtPassword;
  QLineEdit* edtPasswordConfirmation;
  QLabel* lblInfo;
  voTextField* lblSecurePassword;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void reset();
  void showConfirmed();
  void clearPasswordFields();

  QWidget* boxPassword_;
  std::function<void(QWidget*)> localize_;
  std::function<QString(const QString&)> getLocMsg_;

  QString _password;
  bool _extra_compression = false, _exclude_meta = false, _encrypt = false, _sevenzip = false, _split = false;
  int _split_size = 0;
  int _split_index = 2;  // the volume size shown, kept with the other choices
};
