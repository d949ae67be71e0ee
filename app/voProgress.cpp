/*
 * Drives the progress sheet on the GUI thread. showModal or reset prepares it, setProgress updates
 * labels, bar and Cancel, and Cancel sets the atomic flag that workers poll before calling
 * onCancel. The sheet cannot be dismissed except by its owner through hideModal.
 */
#include "app/voProgress.h"

#include <algorithm>

#include "app/platform/NativePath.h"
#include "app/platform/UiLoader.h"

voProgress::voProgress(std::function<void(QWidget*)> localize)
    : Sheet("voProgress"),
      piProgress(requireOutlet<QProgressBar>(window(), "piProgress")),
      btnCancel(requireOutlet<QPushButton>(window(), "btnCancel")),
      lblStatus(requireOutlet<QLabel>(window(), "lblStatus")),
      lblSubStatus(requireOutlet<QLabel>(window(), "lblSubStatus")),
      localize_(std::move(localize)) {
  // The button keeps its space when hidden, so the labels and bar do not jump as cancellability
  // changes.
  QSizePolicy keepPlace = btnCancel->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  btnCancel->setSizePolicy(keepPlace);
  QObject::connect(btnCancel, &QPushButton::clicked, window(), [this] { btnCancelClicked(); });
  // Closing the sheet with Escape would leave the operation running behind a hidden sheet.
  window()->setWindowFlag(Qt::WindowCloseButtonHint, false);
  // A rejection (Escape) while still showing reopens the sheet at once.
  QObject::connect(window(), &QDialog::rejected, window(), [this] {
    if (showing()) window()->open();
  });
}

void voProgress::showModal(QWidget* parent, bool cancellable) {
  if (showing()) return;
  userCancelled_ = false;
  btnCancel->setVisible(cancellable);
  localize_(window());
  beginSheet(parent);
}

void voProgress::hideModal() { endSheet(); }

void voProgress::reset() {
  userCancelled_ = false;
  piProgress->setRange(0, 100);
  piProgress->setValue(0);
  barPercent_ = 0;
  lblSubStatus->setText(QString(""));
  btnCancel->setVisible(false);
  btnCancel->setEnabled(true);
}

void voProgress::setProgress(const QString& rawStatus, const QString& rawSubStatus, int percent, bool canCancel) {
  // Names of entries and files may carry bytes that are not UTF-8: shown readable.
  const QString status = native::shown(rawStatus);
  const QString subStatus = native::shown(rawSubStatus);
  if (lblStatus->text() != status) lblStatus->setText(status);
  if (lblSubStatus->text() != subStatus) lblSubStatus->setText(subStatus);
  if (percent != -1) {
    // For example, 250 becomes 101, which is indeterminate, and -5 becomes 0.
    const int wanted = percent > 100 ? 101 : std::max(percent, 0);
    // The range is touched only on a change, so repeated updates with the same percent do not
    // restart the indeterminate animation.
    if (wanted != barPercent_) {
      barPercent_ = wanted;
      if (wanted > 100) {
        piProgress->setRange(0, 0);  // indeterminate and animated
      } else {
        piProgress->setRange(0, 100);
        piProgress->setValue(wanted);
      }
    }
  }
  btnCancel->setVisible(canCancel);
}

void voProgress::btnCancelClicked() {
  // The flag is set before onCancel runs, so a worker polling it stops even if onCancel is empty.
  // Disabling the button prevents a second click.
  userCancelled_ = true;
  if (onCancel) onCancel();
  btnCancel->setEnabled(false);
}
