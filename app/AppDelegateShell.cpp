// Start-up, the main window's shell, desktop integration and quitting.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include "app/AppDelegate.h"
#include "app/WindowOperation.h"
#include "app/voAbout.h"
#include "app/voArchiveInfo.h"
#include "app/voDiskUsage.h"
#include "app/voEncryptArchive.h"
#include "app/voFileTableModel.h"
#include "app/voNewArchive.h"
#include "app/voPreferences.h"
#include "app/voProgress.h"
#include "app/voSuperFileList.h"
#include "app/platform/Alerts.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/UiLoader.h"
#include "app/voTableKeys.h"

namespace {

// The types the program registers itself for, as the desktop file lists them.
const QStringList kHandledTypes = {
    "application/zip",          "application/x-zip-compressed",       "application/vnd.rar",
    "application/x-rar",        "application/x-7z-compressed",        "application/x-tar",
    "application/x-compressed-tar", "application/x-bzip-compressed-tar", "application/x-xz-compressed-tar",
};

// associateUTIs looks for this name among the installed applications, then makes it the default
// handler for every type in kHandledTypes.
constexpr const char* kDesktopFile = "vortel.desktop";

// Theme icon, and the style's own picture where the theme has none.
void setToolbarIcon(QAction* item, const char* themeName, QStyle::StandardPixmap fallback) {
  // QIcon::fromTheme returns the style's picture when the current theme has no icon of that name,
  // so each toolbar action gets some icon.
  item->setIcon(QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback)));
}

// Without a desktop session Qt finds no theme; the installed Adwaita theme then serves.
void chooseIconTheme() {
  const QString current = QIcon::themeName();
  // A theme that a desktop session has chosen is left alone; only an empty name or the bare base
  // theme is replaced.
  if (current.isEmpty() || current == QLatin1String("hicolor")) QIcon::setThemeName("Adwaita");
}

}  // namespace

// qFatal ends the program when either layout has the wrong root type, so the code below and
// everything wired later can use outlets.window and outlets.mainMenu without null checks.
void AppDelegate::loadMainWindow() {
  auto* main = qobject_cast<QMainWindow*>(loadLayout("voMain"));
  if (!main) qFatal("Layout voMain is not a main window");
  outlets.window = main;
  auto* menu = qobject_cast<QMenuBar*>(loadLayout("voMainMenu", main));
  if (!menu) qFatal("Layout voMainMenu is not a menu bar");
  main->setMenuBar(menu);
  outlets.mainMenu = menu;

  outlets.tbtnNewArchive = requireOutlet<QAction>(main, "tbtnNewArchive");
  outlets.tbtnOpenArchive = requireOutlet<QAction>(main, "tbtnOpenArchive");
  outlets.tbtnSelectAll = requireOutlet<QAction>(main, "tbtnSelectAll");
  outlets.tbtnSelectNone = requireOutlet<QAction>(main, "tbtnSelectNone");
  outlets.tbtnExtractSelected = requireOutlet<QAction>(main, "tbtnExtractSelected");
  outlets.tbtnExtractAll = requireOutlet<QAction>(main, "tbtnExtractAll");
  outlets.tbtnAdd = requireOutlet<QAction>(main, "tbtnAdd");
  outlets.tbtnDelete = requireOutlet<QAction>(main, "tbtnDelete");
  outlets.tbtnEncrypt = requireOutlet<QAction>(main, "tbtnEncrypt");
  outlets.tbtnInfo = requireOutlet<QAction>(main, "tbtnInfo");
  outlets.lblStatusbar = requireOutlet<QLabel>(main, "lblStatusbar");
  outlets.pcArchive = requireOutlet<QLabel>(main, "pcArchive");
  outlets.tvFileList = requireOutlet<QTableView>(main, "tvFileList");
  outlets.miNew = requireOutlet<QAction>(menu, "miNew");
  outlets.miOpen = requireOutlet<QAction>(menu, "miOpen");
  outlets.miClose = requireOutlet<QAction>(menu, "miClose");

  // Must come before the icons are set below: fromTheme looks up the theme in effect at the time
  // of the call.
  chooseIconTheme();
  setToolbarIcon(outlets.tbtnNewArchive, "document-new", QStyle::SP_FileIcon);
  setToolbarIcon(outlets.tbtnOpenArchive, "document-open", QStyle::SP_DialogOpenButton);
  setToolbarIcon(outlets.tbtnSelectAll, "edit-select-all", QStyle::SP_DialogApplyButton);
  setToolbarIcon(outlets.tbtnSelectNone, "edit-clear", QStyle::SP_DialogResetButton);
  setToolbarIcon(outlets.tbtnExtractSelected, "document-save", QStyle::SP_DialogSaveButton);
  setToolbarIcon(outlets.tbtnExtractAll, "document-save-as", QStyle::SP_DriveHDIcon);
  setToolbarIcon(outlets.tbtnAdd, "list-add", QStyle::SP_FileDialogNewFolder);
  setToolbarIcon(outlets.tbtnDelete, "edit-delete", QStyle::SP_TrashIcon);
  setToolbarIcon(outlets.tbtnEncrypt, "dialog-password", QStyle::SP_MessageBoxWarning);
  setToolbarIcon(outlets.tbtnInfo, "dialog-information", QStyle::SP_MessageBoxInformation);

  // The table's model gets a function rather than a translator object, so its English texts go
  // through getLocMsg like the rest of the program.
  outlets._tableModel = voFileTableModel::installOn(
      outlets.tvFileList, [this](const QString& english) { return getLocMsg(english); }, 150, 170);
  // Delete does what the Delete button does, and nothing where the button cannot be used.
  new voTableKeys(
      outlets.tvFileList, [this] { openSelectedRow(); }, [this] { goToParentFolder(); },
      [this] {
        if (outlets.tbtnDelete && outlets.tbtnDelete->isEnabled()) outlets.tbtnDelete->trigger();
      });

  // Needs every outlet filled above, since it connects to them directly.
  connectActions();
}

// Toolbar actions call their handlers directly, but each menu item first passes validateMenuItem:
// a shortcut can trigger an item whose menu has not been opened since the state changed, so the
// enabled state set by validateMenus may be stale.
void AppDelegate::connectActions() {
  QObject::connect(outlets.tbtnOpenArchive, &QAction::triggered, this, [this] { tbtnOpenArchiveClicked(); });
  QObject::connect(outlets.tbtnNewArchive, &QAction::triggered, this, [this] { tbtnNewArchiveClicked(); });
  QObject::connect(outlets.miNew, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miNew)) tbtnNewArchiveClicked();
  });
  QObject::connect(outlets.tbtnSelectAll, &QAction::triggered, this, [this] { tbtnSelectAllClicked(); });
  QObject::connect(outlets.tbtnSelectNone, &QAction::triggered, this, [this] { tbtnSelectNoneClicked(); });
  QObject::connect(outlets.tbtnExtractSelected, &QAction::triggered, this, [this] { tbtnExtractSelectedClicked(); });
  QObject::connect(outlets.tbtnExtractAll, &QAction::triggered, this, [this] { tbtnExtractAllClicked(); });
  connectEditActions();
  QObject::connect(outlets.miOpen, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miOpen)) tbtnOpenArchiveClicked();
  });
  QObject::connect(outlets.miClose, &QAction::triggered, this, [this] {
    if (validateMenuItem(outlets.miClose)) miCloseClicked();
  });
  QObject::connect(requireOutlet<QAction>(outlets.mainMenu, "miHelp"), &QAction::triggered, this, [this] {
    // The action is looked up again inside the lambda rather than captured from the lookup above.
    if (validateMenuItem(requireOutlet<QAction>(outlets.mainMenu, "miHelp"))) miHelpClicked();
  });
  QAction* miQuit = requireOutlet<QAction>(outlets.mainMenu, "miQuit");
  QObject::connect(miQuit, &QAction::triggered, this, [this] { requestQuit(); });
  // The progress sheet holds the keyboard while it shows: Quit's shortcut works there too.
  outlets._progress->window()->addAction(miQuit);
  _mainWindowObject = outlets.window;
  // eventFilter compares against _mainWindowObject; installed on the window, it sees the window's
  // Close events before the window handles them.
  outlets.window->installEventFilter(this);
  // The progress sheet blocks the window, and with it the window system's close button.
  _blockedCloses = std::make_unique<BlockedCloseRequests>(
      outlets.window, [this] { return workerRunning() && !_closing; }, [this] { askToStopAndQuit(); });
  connectRunner();
  connectSecondaryActions();
  // Each submenu revalidates its items just before it opens, so their enabled states follow the
  // session and the open dialogs.
  for (QMenu* submenu : outlets.mainMenu->findChildren<QMenu*>()) {
    QObject::connect(submenu, &QMenu::aboutToShow, this, [this] { validateMenus(); });
  }
}

// Order matters: texts are translated before the window is sized to the toolbar and placed;
// actions and session are reset before engines are created; _launched is set only after everything
// is connected, and only then are paths that arrived earlier opened.
void AppDelegate::applicationDidFinishLaunching() {
  localizeNib("voMain", outlets.window->centralWidget());
  localizeMenu(outlets.mainMenu, "voMainMenu");
  for (QAction* item : {outlets.tbtnNewArchive, outlets.tbtnOpenArchive, outlets.tbtnSelectAll, outlets.tbtnSelectNone, outlets.tbtnExtractSelected,
                        outlets.tbtnExtractAll, outlets.tbtnAdd, outlets.tbtnDelete, outlets.tbtnEncrypt, outlets.tbtnInfo}) {
    locTBI(item);
  }
  // Translated labels can be longer than the English ones: no toolbar item is hidden.
  if (auto* toolbar = outlets.window->findChild<QToolBar*>()) {
    // With a toolbar hint of 620 pixels the window may not get narrower than 636, and a window
    // restored narrower is widened to that.
    const int needed = toolbar->sizeHint().width() + 16;
    outlets.window->setMinimumWidth(needed);
    if (outlets.window->width() < needed) outlets.window->resize(needed, outlets.window->height());
  }

  QScreen* screen = outlets.window->screen();
  // Centering happens only when no saved geometry could be applied; restoreWindowGeometry runs
  // first in either case.
  if (!restoreWindowGeometry() && screen) {
    QRect frame = outlets.window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    outlets.window->move(frame.topLeft());
  }

  // Until an archive is open only New and Open are usable.
  for (QAction* item : {outlets.tbtnSelectAll, outlets.tbtnSelectNone, outlets.tbtnExtractSelected, outlets.tbtnEncrypt, outlets.tbtnExtractAll, outlets.tbtnInfo,
                        outlets.tbtnAdd, outlets.tbtnDelete}) {
    item->setEnabled(false);
  }
  outlets.tbtnNewArchive->setEnabled(true);
  outlets.tbtnOpenArchive->setEnabled(true);

  _closing = false;
  session._opening_file = false;

  session._temporaryFiles.clear();
  session._files = std::make_shared<voSuperFileList>();

  // The vortel.init flag makes these defaults be written only on the first launch; later changes
  // the user makes survive every start.
  if (!_hlp.isPref("vortel.init")) {
    _hlp.setPref("vortel.init", true);
    _hlp.setPref("vortel.welcome", true);
    _hlp.setPref("vortel.file.action", true);
    _hlp.setPref("vortel.app.action", false);
  }

  // Cleared before createEngines, so no pointer into an earlier set of engines is left behind.
  session._archive = nullptr;
  createEngines();

  associateUTIs();
  updateFreeSpace();

  QObject::connect(outlets.tvFileList, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex& index) { tvFileListDoubleClicked(index.row()); });
  QObject::connect(outlets.tvFileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { tableViewSelectionDidChange(); });
  scheduleWelcome();
  setUpUpdater();

  // std::exchange takes the list and empties the member before any path is opened, so the loop
  // works on its own copy whatever applicationOpenFile does with _openBeforeLaunch now that
  // _launched is true.
  _launched = true;
  validateMenus();
  const QStringList waiting = std::exchange(_openBeforeLaunch, {});
  for (const QString& path : waiting) applicationOpenFile(path);
}

void AppDelegate::associateUTIs() {
  // A handler whose desktop file is not installed would leave associations that lead nowhere.
  if (QStandardPaths::locate(QStandardPaths::ApplicationsLocation, kDesktopFile).isEmpty()) return;
  // The command given is xdg-mime default vortel.desktop followed by every handled type, one call
  // for all of them.
  startProgram("xdg-mime", QStringList{"default", kDesktopFile} + kHandledTypes);
}

bool AppDelegate::isModalShowing() const {
  // Only _newarch is checked for null; the other dialogs are dereferenced directly and must exist
  // whenever this is called.
  return outlets._preferences->showing() || outlets._about->showing() || outlets._progress->showing() || (outlets._newarch && outlets._newarch->showing()) ||
         outlets._archiveinfo->showing() || outlets._du->showing() || outlets._encryptarchive->showing();
}

// New and Open are not in this list: they keep whatever state they have.
void AppDelegate::setActionButtonsEnabled(bool enabled) {
  for (QAction* item : {outlets.tbtnSelectAll, outlets.tbtnSelectNone, outlets.tbtnExtractAll, outlets.tbtnExtractSelected, outlets.tbtnEncrypt, outlets.tbtnAdd,
                        outlets.tbtnDelete, outlets.tbtnInfo}) {
    if (item) item->setEnabled(enabled);
  }
}

// Close depends only on an open archive (_file_open nonzero) and an idle worker; every other item
// is refused while a file is being opened or while any of the program's dialogs shows.
bool AppDelegate::validateMenuItem(QAction* item) const {
  // Never close the engines under a running worker.
  if (item == outlets.miClose) return session._file_open != 0 && !workerRunning();
  if (session._opening_file) return false;
  return !isModalShowing();
}

void AppDelegate::validateMenus() {
  if (!outlets.mainMenu) return;
  for (const char* name : {"miNew", "miOpen", "miClose", "miHelp", "miPreferences", "miAbout", "miCheckForUpdate"}) {
    auto* item = outlets.mainMenu->findChild<QAction*>(name);
    // A name the menu lacks is skipped.
    if (item) item->setEnabled(validateMenuItem(item));
  }
}

void AppDelegate::tbtnNewArchiveClicked() {
  // The toolbar button has no menu validation in front of it, so it checks for dialogs itself.
  if (isModalShowing()) return;
  outlets._newarch->showModal(outlets.window);
}

QString AppDelegate::defaultWebSite() { return QStringLiteral(VORTEL_WEB_SITE); }

QString AppDelegate::defaultOtherProductSite() { return QStringLiteral(VORTEL_OTHER_PRODUCT_SITE); }

QUrl AppDelegate::helpPage(const QString& page, const QString& section) const {
  // With a web site set the section is ignored; with none, a language L gives L-guide.html from
  // the resources, EN-guide.html if that file is missing, and a section s becomes the fragment #s.
  if (!webSite.isEmpty()) return QUrl(webSite + "/" + page);
  // The guide exists in the languages the program speaks; English stands in for any other.
  QString guide = resourcePath(language() + "-guide.html");
  if (!QFileInfo::exists(guide)) guide = resourcePath("EN-guide.html");
  QUrl url = QUrl::fromLocalFile(guide);
  if (!section.isEmpty()) url.setFragment(section);
  return url;
}

void AppDelegate::miHelpClicked() { openUrl(helpPage("help_ng", QString())); }

void AppDelegate::applicationShouldHandleReopen() {
  if (!outlets.window) return;
  // showNormal first undoes minimizing; show, raise and activateWindow then bring the window to
  // the front with the keyboard.
  if (outlets.window->isMinimized()) outlets.window->showNormal();
  outlets.window->show();
  outlets.window->raise();
  outlets.window->activateWindow();
}

void AppDelegate::handOver(const QStringList& paths) {
  // An empty list only brings the window forward; otherwise each path is opened in turn.
  if (paths.isEmpty()) {
    applicationShouldHandleReopen();
    return;
  }
  for (const QString& path : paths) applicationOpenFile(path);
}

void AppDelegate::applicationWillTerminate() {
  // Geometry is saved while the window still has it; _closing is set before waiting for the
  // worker, so runnerIdle does not start a second quit and eventFilter lets the close through.
  saveWindowGeometry();
  _closing = true;
  cancelAndWaitForWorker();
  // Pending opens are dropped before the archive is closed, so nothing reopens it; temporary
  // copies go before the private folder itself.
  session._populating = false;
  session._pendingOpen.clear();
  session._closeAfterPopulate = false;
  closeArchive();
  removeTempFiles();
  _privateFolder.remove();
}

void AppDelegate::requestQuit() {
  // With no worker running the program quits at once, without a question.
  if (workerRunning()) {
    askToStopAndQuit();
    return;
  }
  quitApplication();
}

void AppDelegate::askToStopAndQuit() {
  // Answered, it may be asked again, also before it has been deleted.
  if (_quitQuestion && _quitQuestion->isVisible()) return;
  // On top of whatever holds the keyboard: the progress sheet, or the new-archive window.
  QWidget* parent = QApplication::activeModalWidget();
  // No visible modal widget: the question goes on the main window.
  if (!parent || !parent->isVisible()) parent = outlets.window.data();
  // The buttons say what they do: the first keeps the operation running, and the program.
  _quitQuestion = showConfirmation(parent, getLocMsg("Stop the running operation and quit?"),
                                   getLocMsg("What has been done so far stays; the rest is not done."),
                                   getLocMsg("Keep Working"), getLocMsg("Stop and Quit"), [this] {
                                     // The running operation is asked to stop before the program
                                     // quits.
                                     _work._runner.cancel();
                                     quitApplication();
                                   });
}

void AppDelegate::connectRunner() {
  // With ExclusionPolicy None the group never makes its actions mutually exclusive; it only
  // disables all of them together while the runner is busy.
  _work._busyGate = new QActionGroup(outlets.window);
  _work._busyGate->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  // An action keeps its own enabled state within the group: it comes back when the group does.
  for (QAction* item : {outlets.tbtnNewArchive, outlets.tbtnOpenArchive, outlets.tbtnSelectAll, outlets.tbtnSelectNone, outlets.tbtnExtractSelected,
                        outlets.tbtnExtractAll, outlets.tbtnAdd, outlets.tbtnDelete, outlets.tbtnEncrypt, outlets.tbtnInfo, outlets.miNew, outlets.miOpen, outlets.miClose}) {
    _work._busyGate->addAction(item);
  }
  QObject::connect(&_work._runner, &OperationRunner::busyChanged, this, [this](bool busy) {
    if (_work._busyGate) _work._busyGate->setEnabled(!busy);
    // Every change to not busy passes through runnerIdle.
    if (!busy) runnerIdle();
  });
}

// First a pending quit question is settled, then a busy notice is taken back, and last a queued
// open is tried.
void AppDelegate::runnerIdle() {
  if (_quitQuestion && _quitQuestion->isVisible()) {
    // Nothing is left to stop: the quit that was asked for goes ahead.
    _quitQuestion->close();
    _quitQuestion = nullptr;
    if (!_closing) quitApplication();
    return;
  }
  if (_work._sayingBusy) {
    _work._sayingBusy = false;
    // Unless something else has been said since.
    if (outlets.lblStatusbar && outlets.lblStatusbar->text() == busyWord()) outlets.lblStatusbar->setText(_work._statusBeforeBusy);
  }
  // After what the operation queued before it ended, such as the hide of its sheet.
  MainQueue::instance().post(this, [this] { openWhenIdle(); });
}

void AppDelegate::sayBusy() {
  if (!outlets.lblStatusbar) return;
  // Only the first call of a busy period saves the status text; later calls would otherwise save
  // the busy text itself and restore that.
  if (!_work._sayingBusy) _work._statusBeforeBusy = outlets.lblStatusbar->text();
  _work._sayingBusy = true;
  outlets.lblStatusbar->setText(busyWord());
}

QString AppDelegate::busyWord() { return getLocMsg("Busy: try again when the running operation has ended."); }

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window ends the program: while an operation runs, not without asking.
  if (watched == _mainWindowObject && event->type() == QEvent::Close && workerRunning() && !_closing) {
    event->ignore();
    askToStopAndQuit();
    return true;
  }
  // An archive handed over while a window was in the way opens once the last one has gone.
  if (!_openWhenIdle.isEmpty() && event->type() == QEvent::Hide && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isWindow()) {
    // A zero-delay timer runs openWhenIdle after the Hide has been handled, when the window is
    // really gone.
    QTimer::singleShot(0, this, [this] { openWhenIdle(); });
  }
  // Every other event is handled as usual.
  return QObject::eventFilter(watched, event);
}

int AppDelegate::numberOfTempFiles() const { return int(session._temporaryFiles.size()); }

void AppDelegate::removeTempFiles() {
  for (const QString& path : std::as_const(session._temporaryFiles)) _privateFolder.removeCopy(path);
  session._temporaryFiles.clear();
  // The view folders are forgotten too, so the next view of an entry makes a fresh folder.
  session._viewFolders.clear();
}
