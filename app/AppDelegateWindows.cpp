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
  _preferences = std::make_unique<voPreferences>(*this);
  _about = std::make_unique<voAbout>(*this);
  _welcome = std::make_unique<voWelcome>(*this);
  _du = std::make_unique<voDiskUsage>(*this);
  _freeSpaceTimer = new QTimer(this);
  QObject::connect(_freeSpaceTimer, &QTimer::timeout, this, [this] { updateFreeSpace(); });
}

void AppDelegate::connectSecondaryActions() {
  miPreferences = requireOutlet<QAction>(mainMenu, "miPreferences");
  miAbout = requireOutlet<QAction>(mainMenu, "miAbout");
  miCheckForUpdate = requireOutlet<QAction>(mainMenu, "miCheckForUpdate");
  liFreeSpace = requireOutlet<voLevelIndicator>(window, "liFreeSpace");
  lblDiskUsage = requireOutlet<QLabel>(window, "lblDiskUsage");
  lblUpdateLink = requireOutlet<voTextField>(window, "lblUpdateLink");
  QObject::connect(miPreferences, &QAction::triggered, this, [this] {
    if (validateMenuItem(miPreferences)) miPreferencesClicked();
  });
  QObject::connect(miAbout, &QAction::triggered, this, [this] {
    if (validateMenuItem(miAbout)) miAboutClicked();
  });
  QObject::connect(miCheckForUpdate, &QAction::triggered, this, [this] {
    if (validateMenuItem(miCheckForUpdate)) miCheckForUpdateClicked();
  });
  QObject::connect(requireOutlet<QPushButton>(window, "btnManageDiskUsage"), &QPushButton::clicked, this,
                   [this] { btnManageDiskUsageClicked(); });
  lblUpdateLink->setClickTarget([this] {
    if (_updateDownloadPage.isValid()) openUrl(_updateDownloadPage);
  });
  // The welcome window has the keyboard at start: the program's shortcuts work there too (the
  // one for Open is its Open button, see showWelcome).
  for (const char* name : {"miNew", "miHelp", "miQuit"}) {
    _welcome->window()->addAction(requireOutlet<QAction>(mainMenu, name));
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

void AppDelegate::miPreferencesClicked() { _preferences->showModal(window); }

void AppDelegate::miAboutClicked() {
  if (isModalShowing()) return;
  _about->showModal(window);
}

void AppDelegate::scheduleWelcome() {
  // Tied to the window: a window closed before the delay has passed shows nothing more.
  if (_hlp.isPref("vortel.welcome")) later(window, kWelcomeDelay, [this] { showWelcome(); });
}

bool AppDelegate::hasSheet() const {
  if (!window) return false;
  for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
  }
  return false;
}

void AppDelegate::showWelcome() {
  if (!window || _opening_file || hasSheet() || _file_open != 0) return;
  _welcome->showSheet(window);
  // After its translation, which gives a button the shortcut of its text's mnemonic only; the
  // button also closes the window.
  _welcome->btnOpen->setShortcut(miOpen->shortcut());
}

