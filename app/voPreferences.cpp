/*
 * Shows the preferences sheet, refilling its three controls from the stored settings at each
 * showing. Close, Escape and the close button all store them back and end the sheet.
 */
#include "app/voPreferences.h"

#include "app/AppDelegate.h"
#include "app/platform/UiLoader.h"

voPreferences::voPreferences(AppDelegate& app)
    : Sheet("voPreferences"),
      cbWelcomeScreen(requireOutlet<QCheckBox>(window(), "cbWelcomeScreen")),
      pubFileAction(requireOutlet<QComboBox>(window(), "pubFileAction")),
      pubAppAction(requireOutlet<QComboBox>(window(), "pubAppAction")),
      btnClose(requireOutlet<QPushButton>(window(), "btnClose")),
      app_(app) {
  QObject::connect(btnClose, &QPushButton::clicked, window(), [this] { btnCloseClicked(); });
  // Escape and the window's close button end the sheet as Close does: there is no Cancel.
  QObject::connect(window(), &QDialog::rejected, window(), [this] { btnCloseClicked(); });
}

void voPreferences::loadPrefs() {
  // Each setting is a boolean; the two popups map false to item 0 and true to item 1.
  cbWelcomeScreen->setChecked(_hlp.isPref("vortel.welcome"));
  pubFileAction->setCurrentIndex(_hlp.isPref("vortel.file.action") ? 1 : 0);
  pubAppAction->setCurrentIndex(_hlp.isPref("vortel.app.action") ? 1 : 0);
}

void voPreferences::showModal(QWidget* parent) {
  if (showing()) return;
  loadPrefs();
  app_.localizeWindow("voPreferences", window());
  beginSheet(parent);
}

void voPreferences::hideModal() { endSheet(); }

void voPreferences::btnCloseClicked() {
  // The guard keeps a late or repeated close from storing controls that were not loaded for this
  // showing.
  if (!showing()) return;
  _hlp.setPref("vortel.welcome", cbWelcomeScreen->isChecked());
  _hlp.setPref("vortel.file.action", pubFileAction->currentIndex() == 1);
  _hlp.setPref("vortel.app.action", pubAppAction->currentIndex() == 1);
  hideModal();
}
