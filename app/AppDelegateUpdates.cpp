// Update checks: the updater's set-up, the menu item, and the findings in the status line.
#include <QLabel>
#include <QUrlQuery>

#include "app/AppDelegate.h"
#include "app/voTextField.h"

namespace {

constexpr int kUpdateCheckInterval = 86400;

}  // namespace

QString AppDelegate::defaultUpdateEndpoint() { return QStringLiteral(VORTEL_UPDATE_ENDPOINT); }

QUrl AppDelegate::feedURL() const {
  QUrl url(updateEndpoint + "/updates");
  QUrlQuery query;
  query.addQueryItem("uuid", _hlp.anonymousUUID());
  url.setQuery(query);
  return url;
}

// With an empty endpoint the menu item disappears; with a rejected one it stays,
// _updaterController stays null, and choosing it shows the alert in miCheckForUpdateClicked.
void AppDelegate::setUpUpdater() {
  // A build without a feed, as distributions make, has no update checking at all.
  if (updateEndpoint.isEmpty()) {
    outlets.miCheckForUpdate->setVisible(false);
    return;
  }
  if (!Updater::isAllowedUrl(QUrl(updateEndpoint))) {
    qWarning("The update feed %s is neither HTTPS nor on this machine; no update checks", qPrintable(updateEndpoint));
    return;
  }
  _updaterController = std::make_unique<Updater>(QStringLiteral(VORTEL_VERSION), [this] { return feedURL(); });
  // Connected before start, so the first finding has a receiver.
  QObject::connect(_updaterController.get(), &Updater::finished, this,
                   [this](const Updater::Finding& finding) { updaterFinished(finding); });
  _updaterController->setAutomaticallyChecksForUpdates(true);
  _updaterController->setUpdateCheckInterval(kUpdateCheckInterval);
  _updaterController->start();
}

void AppDelegate::miCheckForUpdateClicked() {
  if (_updaterController) {
    _updaterController->checkForUpdates();
    return;
  }
  // The address is not part of the translated sentence.
  alert(getLocMsg("Error"),
        getLocMsg("Unable to check for updates.  Please download the latest version of Vortel from ") + webSite);
}

void AppDelegate::updaterFinished(const Updater::Finding& finding) {
  // The link shows only when an update is available and its download page is a valid address; any
  // other outcome clears it.
  outlets._updateDownloadPage = finding.outcome == Updater::Outcome::Available ? finding.release.downloadPage : QUrl();
  outlets.lblUpdateLink->setVisible(outlets._updateDownloadPage.isValid());
  switch (finding.outcome) {
    case Updater::Outcome::Available:
      outlets.lblStatusbar->setText(getLocMsg("Vortel update available!"));
      break;
    case Updater::Outcome::UpToDate:
      outlets.lblStatusbar->setText(getLocMsg("Vortel is up-to-date!"));
      break;
    case Updater::Outcome::Error:
      outlets.lblStatusbar->setText(getLocMsg("Error checking for updates."));
      break;
  }
}
