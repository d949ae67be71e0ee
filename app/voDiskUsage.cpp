/*
 * Runs the disk-usage sheet: each showing refreshes it from the delegate's temporary-file count
 * and other-product site, the Remove button asks the delegate to remove those files, and the link
 * opens that site with a fixed query appended.
 */
#include <QLabel>
#include <QUrl>

#include "app/voDiskUsage.h"

#include "app/AppDelegate.h"
#include "app/voTextField.h"
#include "app/platform/UiLoader.h"

voDiskUsage::voDiskUsage(AppDelegate& app)
    : Sheet("voDiskUsage"),
      lblReclaimMore(requireOutlet<voTextField>(window(), "lblReclaimMore")),
      btnRemoveTemp(requireOutlet<QPushButton>(window(), "btnRemoveTemp")),
      lblNoFiles(requireOutlet<QLabel>(window(), "lblNoFiles")),
      btnClose(requireOutlet<QPushButton>(window(), "btnClose")),
      app_(app) {
  lblReclaimMore->setClickTarget([this] { lblReclaimMoreClicked(); });
  // The notice and the button share a row: hiding the notice must not move the button.
  QSizePolicy keepPlace = lblNoFiles->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  lblNoFiles->setSizePolicy(keepPlace);
  QObject::connect(btnRemoveTemp, &QPushButton::clicked, window(), [this] { btnRemoveTempClicked(); });
  QObject::connect(btnClose, &QPushButton::clicked, window(), [this] { btnCloseClicked(); });
  QObject::connect(window(), &QDialog::rejected, window(), [this] { hideModal(); });
}

void voDiskUsage::refresh() {
  lblReclaimMore->setVisible(!app_.otherProductSite.isEmpty());
  // The notice is the opposite of the button: it shows exactly when there is nothing to remove.
  btnRemoveTemp->setEnabled(app_.numberOfTempFiles() != 0);
  lblNoFiles->setVisible(!btnRemoveTemp->isEnabled());
}

void voDiskUsage::showModal(QWidget* parent) {
  if (showing()) return;
  refresh();
  app_.localizeWindow("voDiskUsage", window());
  beginSheet(parent);
}

void voDiskUsage::hideModal() { endSheet(); }

void voDiskUsage::btnCloseClicked() { hideModal(); }

void voDiskUsage::btnRemoveTempClicked() {
  // The button is disabled first, so the notice then shows even if removal leaves files behind; a
  // later showing recomputes both from the count.
  btnRemoveTemp->setEnabled(false);
  app_.removeTempFiles();
  lblNoFiles->setVisible(!btnRemoveTemp->isEnabled());
}

void voDiskUsage::lblReclaimMoreClicked() {
  // The link is hidden when there is no site, and this guard also keeps a stray click from opening
  // a URL made of the query alone.
  if (app_.otherProductSite.isEmpty()) return;
  app_.openUrl(QUrl(app_.otherProductSite + "/?utm_source=vortel&utm_campaign=inapp&utm_term=diskusage"));
}
