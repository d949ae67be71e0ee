// Every menu and toolbar item in every state of the main window: enabled exactly where its row
// says, and, where enabled, doing what its row says. An item whose window is still to come has
// the effect kStillToCome and no states: it must be disabled everywhere until its window lands.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <future>
#include <thread>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

enum State : unsigned {
  kNothingOpen = 1u << 0,
  kZipOpen = 1u << 1,
  kSplitZipOpen = 1u << 2,
  kEncryptedZipOpen = 1u << 3,
  kTarOpen = 1u << 4,
  kRarOpen = 1u << 5,
  kSevenZipOpen = 1u << 6,
  kRowSelected = 1u << 7,  // a ZIP archive open and one row selected
  kSheetUp = 1u << 8,      // the progress sheet of a running operation
  kPanelUp = 1u << 9,      // the Open panel
};
constexpr unsigned kArchiveOpen = kZipOpen | kSplitZipOpen | kEncryptedZipOpen | kTarOpen | kRarOpen | kSevenZipOpen;
constexpr unsigned kSheets = kSheetUp | kPanelUp;
constexpr unsigned kEveryState = kNothingOpen | kArchiveOpen | kRowSelected | kSheets;
constexpr unsigned kNoSheet = kNothingOpen | kArchiveOpen | kRowSelected;
// ZIP editing is offered for every archive without encrypted members; it refuses what it cannot
// edit with an alert.
constexpr unsigned kEditable = kArchiveOpen & ~kEncryptedZipOpen;

struct StateCase {
  State state;
  const char* name;
  const char* archive;  // opened first, when given
};
const StateCase kStates[] = {
    {kNothingOpen, "nothing open", nullptr},   {kZipOpen, "ZIP", "basic.zip"},
    {kSplitZipOpen, "split ZIP", "zip/split.zip"}, {kEncryptedZipOpen, "encrypted ZIP", "app/enc.zip"},
    {kTarOpen, "tar", "basic.tar.gz"},         {kRarOpen, "RAR", "basic.rar"},
    {kSevenZipOpen, "7z", "basic.7z"},         {kRowSelected, "row selected", "basic.zip"},
    {kSheetUp, "sheet up", "basic.zip"},       {kPanelUp, "Open panel up", nullptr},
};

// What an enabled item does when triggered.
enum class Effect {
  kStillToCome,     // its window is being built: the item must be disabled in every state
  kShowsWindow,     // a window, sheet or prompt appears, or a page opens in the browser
  kShowsFilePanel,  // a file or folder panel appears
  kClosesArchive,
  kQuits,
  kOpensHelpPage,
  kSelectsAll,
  kSelectsNone,
};

struct Row {
  const char* item;
  unsigned enabledIn;  // states where it is enabled; under a sheet only menu items are compared
  Effect effect;
};

// One row per item; a new item gets its row here, {"miX", 0, Effect::kStillToCome} until its
// window lands.
const Row kRows[] = {
    {"miNew", kNoSheet, Effect::kShowsWindow},
    {"miOpen", kNoSheet, Effect::kShowsFilePanel},
    {"miClose", kArchiveOpen | kRowSelected, Effect::kClosesArchive},
    {"miQuit", kEveryState, Effect::kQuits},
    {"miPreferences", kNoSheet, Effect::kShowsWindow},
    {"miHelp", kNoSheet, Effect::kOpensHelpPage},
    {"miCheckForUpdate", kNoSheet, Effect::kShowsWindow},
    {"miAbout", kNoSheet, Effect::kShowsWindow},
    {"tbtnNewArchive", kNoSheet, Effect::kShowsWindow},
    {"tbtnOpenArchive", kNoSheet, Effect::kShowsFilePanel},
    {"tbtnSelectAll", kArchiveOpen | kRowSelected, Effect::kSelectsAll},
    {"tbtnSelectNone", kRowSelected, Effect::kSelectsNone},
    {"tbtnExtractSelected", kRowSelected, Effect::kShowsFilePanel},
    {"tbtnExtractAll", kArchiveOpen | kRowSelected, Effect::kShowsFilePanel},
    {"tbtnAdd", kEditable | kRowSelected, Effect::kShowsWindow},
    {"tbtnDelete", kEditable | kRowSelected, Effect::kShowsWindow},
    {"tbtnEncrypt", kArchiveOpen | kRowSelected, Effect::kShowsWindow},
    {"tbtnInfo", kArchiveOpen | kRowSelected, Effect::kShowsWindow},
};

// The main window in one state, with every way out of the program recorded.
struct Window {
  std::unique_ptr<AppDelegate> app;
  int seamsCalled = 0;
  QUrl opened;
  std::promise<void> releaseWorker;

  explicit Window(const StateCase& state) {
    app = launchApp([this](AppDelegate& a) {
      // No update feed to ask: Check for Updates says so at once, without the network.
      a.updateEndpoint = "http://updates.example.org";
      a.webSite = "https://www.example.org";
      a.openUrl = [this](const QUrl& url) {
        ++seamsCalled;
        opened = url;
      };
      a.openForViewing = [this](const QString& path, std::function<void()>) {
        ++seamsCalled;
        opened = QUrl::fromLocalFile(path);
      };
      a.prompt = [this](const QString&, const QString&, const QString&, const QString&, const QString&) {
        ++seamsCalled;
        return PromptAnswer{1001, false};
      };
      a.passwordPrompt = [this](bool) -> std::optional<QString> {
        ++seamsCalled;
        return std::nullopt;
      };
    });
    if (state.archive) openAndWait(*app, fixture(state.archive));
    if (state.state == kRowSelected) app->outlets.tvFileList->selectRow(0);
    if (state.state == kSheetUp) {
      app->startWorker([this, released = releaseWorker.get_future().share()] {
        app->showProgress();
        released.wait();
        app->hideProgress();
      });
      QTRY_VERIFY(app->outlets._progress->showing());
    }
    if (state.state == kPanelUp) {
      app->tbtnOpenArchiveClicked();
      QTRY_VERIFY(app->outlets.window->findChild<QFileDialog*>());
    }
    app->validateMenus();  // as each menu does before it shows
  }

  ~Window() {
    releaseWorker.set_value();
    QTRY_VERIFY(!app->workerRunning());
    for (QFileDialog* panel : app->outlets.window->findChildren<QFileDialog*>()) panel->reject();
    closeWindow(*app);
  }

  QList<QAction*> items() const {
    QList<QAction*> all;
    for (QAction* menu : app->outlets.mainMenu->actions()) {
      for (QAction* item : menu->menu()->actions()) {
        if (!item->isSeparator()) all << item;
      }
    }
    for (QAction* item : app->outlets.window->findChild<QToolBar*>()->actions()) {
      if (!item->isSeparator()) all << item;
    }
    return all;
  }

  QWidgetList windowsShown() const {
    QWidgetList shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && widget != app->outlets.window) shown << widget;
    }
    return shown;
  }
};

const Row* rowFor(const QString& item) {
  for (const Row& row : kRows) {
    if (item == QLatin1String(row.item)) return &row;
  }
  return nullptr;
}

// Triggers the item and says whether it did what its row says; leaves no panel behind.
bool doesItsJob(Window& window, QAction* item, Effect effect) {
  AppDelegate& app = *window.app;
  const QWidgetList before = window.windowsShown();
  switch (effect) {
    case Effect::kQuits: {
      // Quitting ends the event loop that runs when the item is triggered.
      QTimer::singleShot(0, item, &QAction::trigger);
      QTimer giveUp;
      giveUp.setSingleShot(true);
      QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
      giveUp.start(3000);
      return QApplication::exec() == 0;
    }
    default:
      item->trigger();
      break;
  }
  QTest::qWait(20);
  switch (effect) {
    case Effect::kStillToCome:
      return false;
    case Effect::kShowsWindow: {
      const bool shown = window.windowsShown().size() > before.size() || window.seamsCalled > 0;
      for (QWidget* widget : window.windowsShown()) {
        if (!before.contains(widget)) widget->close();
      }
      return shown;
    }
    case Effect::kShowsFilePanel: {
      QFileDialog* panel = nullptr;
      for (int i = 0; i < 100 && !panel; ++i) {
        QTest::qWait(10);
        panel = app.outlets.window->findChild<QFileDialog*>();
      }
      if (!panel || !panel->isVisible()) return false;
      panel->reject();
      return true;
    }
    case Effect::kClosesArchive:
      return app.session._file_open == 0 && app.outlets._tableModel->rowCount() == 0;
    case Effect::kOpensHelpPage:
      return window.opened.path().endsWith("/help_ng");
    case Effect::kSelectsAll:
      return app.outlets.tvFileList->selectionModel()->selectedRows().size() == app.outlets._tableModel->rowCount();
    case Effect::kSelectsNone:
      return app.outlets.tvFileList->selectionModel()->selectedRows().isEmpty();
    case Effect::kQuits:
      break;
  }
  return false;
}

}  // namespace

class ActionsTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void everyItemInEveryState_data() {
    QTest::addColumn<int>("state");
    for (int i = 0; i < int(std::size(kStates)); ++i) QTest::newRow(kStates[i].name) << i;
  }
  void everyItemInEveryState() {
    QFETCH(int, state);
    const StateCase& current = kStates[state];
    // Under a sheet the toolbar keeps its states but cannot be reached, nor can the menus,
    // which are validated all the same.
    const bool underSheet = current.state & kSheets;
    QStringList toTrigger;
    {
      Window window(current);
      if (underSheet) {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal && modal->parentWidget() == window.app->outlets.window);
      }
      const QList<QAction*> items = window.items();
      QCOMPARE(items.size(), int(std::size(kRows)));
      for (QAction* item : items) {
        const QString name = item->objectName();
        const Row* row = rowFor(name);
        QVERIFY2(row, qPrintable(name + " has no row"));
        if (underSheet && name.startsWith("tbtn")) continue;
        const bool expected = row->enabledIn & current.state;
        QVERIFY2(item->isEnabled() == expected,
                 qPrintable(QString("%1 %2 in state '%3'")
                                .arg(name, item->isEnabled() ? "enabled" : "disabled", current.name)));
        if (item->isEnabled() && !underSheet) toTrigger << name;
      }
    }
    // A fresh window for each item: what one item does must not change the next one's state.
    for (const QString& name : toTrigger) {
      Window window(current);
      QAction* item = nullptr;
      for (QAction* candidate : window.items()) {
        if (candidate->objectName() == name) item = candidate;
      }
      QVERIFY2(doesItsJob(window, item, rowFor(name)->effect),
               qPrintable(QString("%1 does not do its job in state '%2'").arg(name, current.name)));
    }
  }
};

QTEST_MAIN(ActionsTest)
#include "actions_test.moc"
