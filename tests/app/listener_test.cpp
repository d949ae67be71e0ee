// A run's operation is the listener of the engine it drives: the engine's reports and questions
// reach that run (whichever thread of the run makes them) and no other, and opening's listener
// comes back when the run ends. What the run came to is its result, which the window turns into
// alerts once the run has ended.
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/WindowOperation.h"
#include "app/voFileTableModel.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

// What the engine saw during its listing.
struct Seen {
  std::atomic<vo_archive_handler_delegate*> listener{nullptr};
  std::string password;
  // A report from a thread of the engine's own was answered with "stop".
  std::atomic<bool> helperStopped{false};
  std::atomic<bool> helperReporting{false};
};

// "/t/listen.zip" lists one file after asking for a password; "/t/helper.zip" also reports from
// a thread of its own until it is told to stop (for a minute at most); "/t/damaged.zip" lists
// one file and says the rest is damaged.
class ListenedEngine : public vo_archive_handler {
 public:
  explicit ListenedEngine(Seen& seen) : seen_(seen) {}
  bool open(const std::string& path) override {
    path_ = path;
    return path == "/t/listen.zip" || path == "/t/helper.zip" || path == "/t/damaged.zip";
  }
  void load_entries() override {
    clear_failure();
    seen_.listener = delegate;
    if (path_ == "/t/listen.zip" && delegate) {
      delegate->on_archive_handler_password_requested(this);
      seen_.password = password;
    }
    if (path_ == "/t/helper.zip") {
      std::thread helper([this] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
          seen_.helperReporting = true;
          if (!notify_progress(1, this, 1, 2, "helper")) {
            seen_.helperStopped = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      helper.join();
    }
    entries = {vo_archive_entry(0, "/a.txt", 2, 1700000000, false, false)};
    if (path_ == "/t/damaged.zip") set_failure(vo_failure_kind::damaged, vo_reason::damaged);
    loaded = true;
  }

 private:
  Seen& seen_;
  std::string path_;
};

}  // namespace

class ListenerTest : public QObject {
  Q_OBJECT
  Seen seen_;

  std::unique_ptr<AppDelegate> makeApp() {
    seen_.listener = nullptr;
    seen_.password.clear();
    seen_.helperStopped = false;
    seen_.helperReporting = false;
    return launchApp([this](AppDelegate& app) {
      app.passwordPrompt = [](bool) { return std::optional<QString>("pässword"); };
      app.makeEngine = [this](vo_engine_kind kind, vo_archive_handler_delegate* delegate) {
        if (kind != kEngineZip) return make_engine(kind, delegate);
        std::unique_ptr<vo_archive_handler> engine = std::make_unique<ListenedEngine>(seen_);
        engine->delegate = delegate;
        engine->has_delegate = delegate != nullptr;
        return engine;
      };
    });
  }

  static WindowOperation* lastOperation(AppDelegate& app) {
    return dynamic_cast<WindowOperation*>(app.runner().current());
  }

 private slots:
  // The listing's operation hears the engine and answers its password question; afterwards the
  // engine has opening's listener again.
  void runListensToItsEngine() {
    auto app = makeApp();
    const auto closing = qScopeGuard([&app] { closeWindow(*app); });
    openAndWait(*app, "/t/listen.zip");
    WindowOperation* listing = lastOperation(*app);
    QVERIFY(listing);
    QCOMPARE(seen_.listener.load(), static_cast<vo_archive_handler_delegate*>(listing));
    QCOMPARE(seen_.password, std::string("pässword"));
    QCOMPARE(app->session._archive->delegate, app->engineDelegate());
    QCOMPARE(listing->result().kind, OperationResult::Kind::done);
    QCOMPARE(listing->result().count, uint64_t(1));
    QCOMPARE(app->outlets._tableModel->rowCount(), 1);
  }

  // A report from another thread of the run reaches the run: Cancel stops it.
  void reportFromAnotherThreadOfTheRunStopsIt() {
    auto app = makeApp();
    const auto closing = qScopeGuard([&app] { closeWindow(*app); });
    app->doOpenArchive("/t/helper.zip");
    QTRY_VERIFY_WITH_TIMEOUT(seen_.helperReporting.load(), 20000);
    app->runner().cancel();
    QTRY_VERIFY_WITH_TIMEOUT(seen_.helperStopped.load(), 20000);
    waitForOperation(*app);
  }

  // The run ends with its result, and the window tells the user from it once the run has
  // ended: no alert is up while the runner is still busy with the run.
  void resultBecomesAlertsAfterTheRun() {
    auto app = makeApp();
    const auto closing = qScopeGuard([&app] { closeWindow(*app); });
    int alertsWhileBusy = -1;
    QObject::connect(&app->runner(), &OperationRunner::busyChanged, app.get(), [&](bool busy) {
      if (!busy && alertsWhileBusy < 0) alertsWhileBusy = int(app->outlets.window->findChildren<QMessageBox*>().size());
    });
    openAndWait(*app, "/t/damaged.zip");
    QCOMPARE(alertsWhileBusy, 0);
    WindowOperation* listing = lastOperation(*app);
    QVERIFY(listing);
    QCOMPARE(listing->result().failure.kind, vo_failure_kind::damaged);
    QCOMPARE(listing->result().words.size(), size_t(1));
    QCOMPARE(acceptAlert(*app),
             QString("Damaged Archive|The archive 'damaged.zip' is damaged. The list shows what could be read and may "
                     "be incomplete."));
  }
};

QTEST_MAIN(ListenerTest)
#include "listener_test.moc"
