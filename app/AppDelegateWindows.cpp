// The secondary windows: preferences, About, welcome and disk usage, and their menu items.
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/platform/UiLoader.h"
#include "app/voAbout.h"
#include "app/voDiskUsage.h"
#include "app/voLevelIndicator.h"
#include "app/voPreferences.h"
#include "app/voTextField.h"
#include "app/voWelcome.h"

namespace {

constexpr int kWelcomeDelay = 600;

}  // namespace

void AppDelegate::createSecondaryWindows() {
  outlets._preferences = std::make_unique<voPreferences>(*this);
  outlets._about = std::make_unique<voAbout>(*this);
  outlets._welcome = std::make_unique<voWelcome>(*this);
  outlets._du = std::make_unique<voDiskUsage>(*this);
  outlets._freeSpaceTimer = new QTimer(this);
  QObject::connect(outlets._freeSpaceTimer, &QTimer::timeout, this, [this] { updateFreeSpace(); });
}

void AppDelegate::connectSecondaryActions() {
  outlets.miPreferences = requireOutlet<QAction>(outlets.mainMenu, "miPreferences");
  outlets.miAbout = requireOutlet<QAction>(outlets.mainMenu, "miAbout");
  outlets.miCheckForUpdate = requireOutlet<QAction>(outlets.mainMenu, "miCheckForUpdate");
  outlets.liFreeSpace = requireOutlet<voLevelIndicator>(outlets.window, "liFreeSpace");
  outlets.lblDiskUsage = requireOutlet<QLabel>(outlets.window, "lblDiskUsage");
  outlets.lblUpdateLink = requireOutlet<voTextField>(outlets.window, "lblUpdateLink");
  QObject::connect(outlets.miPreferences, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miPreferences)) miPreferencesClicked();
  });
  QObject::connect(outlets.miAbout, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miAbout)) miAboutClicked();
  });
  QObject::connect(outlets.miCheckForUpdate, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miCheckForUpdate)) miCheckForUpdateClicked();
  });
  QObject::connect(requireOutlet<QPushButton>(outlets.window, "btnManageDiskUsage"), &QPushButton::clicked, this,
                   [this] { btnManageDiskUsageClicked(); });
  outlets.lblUpdateLink->setClickTarget([this] {
    if (outlets._updateDownloadPage.isValid()) openUrl(outlets._updateDownloadPage);
  });
  // The welcome window has the keyboard at start: the program's shortcuts work there too (the
  // one for Open is its Open button, see showWelcome).
  for (const char* name : {"miNew", "miHelp", "miQuit"}) {
    outlets._welcome->window()->addAction(requireOutlet<QAction>(outlets.mainMenu, name));
  }
}

void AppDelegate::localizeWindow(const QString& table, QWidget* view) {
  localizeNib(table, view);
  // The title's English source is kept on the window, as the translator keeps its texts.
  QVariant source = view->property("voSourceTitle");
  if (!source.isValid()) {
    source = view->windowTitle();
    view->setProperty("voSourceTitle", source);
  }
  view->setWindowTitle(getNibLocString(table, source.toString()));
}

void AppDelegate::miPreferencesClicked() { outlets._preferences->showModal(outlets.window); }

void AppDelegate::miAboutClicked() {
  if (isModalShowing()) return;
  outlets._about->showModal(outlets.window);
}

void AppDelegate::scheduleWelcome() {
  // Tied to the window: a window closed before the delay has passed shows nothing more.
  if (_hlp.isPref("vortel.welcome")) later(outlets.window, kWelcomeDelay, [this] { showWelcome(); });
}

bool AppDelegate::hasSheet() const {
  if (!outlets.window) return false;
  for (const QWidget* child : outlets.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
  }
  return false;
}

void AppDelegate::showWelcome() {
  if (!outlets.window || session._opening_file || hasSheet() || session._file_open != 0) return;
  outlets._welcome->showSheet(outlets.window);
  // After its translation, which gives a button the shortcut of its text's mnemonic only; the
  // button also closes the window.
  outlets._welcome->btnOpen->setShortcut(outlets.miOpen->shortcut());
}

