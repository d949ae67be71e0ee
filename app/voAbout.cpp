/*
 * Builds the About sheet from its loaded window, writes its version line at each showing and
 * closes it on OK or Escape; versionLine reads the build's version strings and the delegate's site
 * afresh each time it is called.
 */
#include <QLabel>
#include <QUrl>

#include "app/voAbout.h"

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/platform/UiLoader.h"

voAbout::voAbout(AppDelegate& app)
    : Sheet("voAbout"),
      lblVerzio(requireOutlet<QLabel>(window(), "lblVerzio")),
      btnOK(requireOutlet<QPushButton>(window(), "btnOK")),
      shortVersion(QStringLiteral(VORTEL_SHORT_VERSION)),
      buildVersion(QStringLiteral(VORTEL_BUILD_VERSION)),
      app_(app) {
  QObject::connect(btnOK, &QPushButton::clicked, window(), [this] { btnOKClicked(); });
  QObject::connect(window(), &QDialog::rejected, window(), [this] { hideModal(); });
}

QString voAbout::versionLine() const {
  const QString version = formatMessage(app_.getLocMsg("Version %@.%@"), {shortVersion, buildVersion});
  if (app_.webSite.isEmpty()) return version;
  return version + " (" + QUrl(app_.webSite).host() + ")";
}

void voAbout::showModal(QWidget* parent) {
  if (showing()) return;
  lblVerzio->setText(versionLine());
  app_.localizeWindow("voAbout", window());
  beginSheet(parent);
}

void voAbout::hideModal() { endSheet(); }

void voAbout::btnOKClicked() { hideModal(); }
