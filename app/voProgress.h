#pragma once
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <functional>

#include "app/platform/Sheet.h"

// The progress sheet: status line, sub-status line, bar and Cancel. Workers read the cancel
// flag through userCancelled(); everything else runs on the GUI thread.
class voProgress : public Sheet {
 public:
  // `localize` translates the sheet's widgets right before each showing.
  explicit voProgress(std::function<void(QWidget*)> localize);

  void showModal(QWidget* parent, bool cancellable);
  void hideModal();
  void reset();
  // percent: -1 keeps the bar, 0 to 100 a determinate bar, above 100 an indeterminate one.
  void setProgress(const QString& status, const QString& subStatus, int percent, bool canCancel);
  bool userCancelled() const { return userCancelled_.load(); }
  void btnCancelClicked();
  // Runs on Cancel, for the owner to stop its work.
  std::function<void()> onCancel;

  QProgressBar* piProgress;
  QPushButton* btnCancel;
  QLabel* lblStatus;
  QLabel* lblSubStatus;

 private:
  std::function<void(QWidget*)> localize_;
  std::atomic<bool> userCancelled_{false};
  int barPercent_ = 0;  // the percent the bar shows; above 100 while indeterminate
};
