#pragma once
// What the window tests share: fixture paths, a launched main window, opening an archive and
// waiting for its listing, and answering alerts.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include "quick_waits.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/AppDelegate.h"
#include "app/platform/MainQueue.h"
#include "app/voProgress.h"

namespace apptest {

// A clock that moves only when the test says so, with the application's delayed calls on it:
// a test of a two-second delay advances the clock instead of sleeping.
class ManualClock {
 public:
  explicit ManualClock(int64_t start = 0) : now_(start) {}

  // Puts the application's progress throttle and delayed calls on this clock.
  void install(AppDelegate& app) {
    app.clock = [this] { return now_.load(); };
    app.later = [this](QObject* context, int milliseconds, std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back({now_ + milliseconds, QPointer<QObject>(context), std::move(call)});
    };
  }

  int64_t now() const { return now_; }
  // Delayed calls not yet made.
  size_t pending() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  // Moves the clock on and makes the calls that have come due, earliest first (those whose
  // context has gone are dropped).
  void advance(int64_t milliseconds) {
    now_ += milliseconds;
    for (;;) {
      Call due;
      {
        std::lock_guard lock(mutex_);
        auto first = calls_.end();
        for (auto it = calls_.begin(); it != calls_.end(); ++it) {
          if (it->at <= now_ && (first == calls_.end() || it->at < first->at)) first = it;
        }
        if (first == calls_.end()) return;
        due = std::move(*first);
        calls_.erase(first);
      }
      if (due.context) due.call();
    }
  }

 private:
  struct Call {
    int64_t at = 0;
    QPointer<QObject> context;
    std::function<void()> call;
  };
  std::atomic<int64_t> now_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

inline QString fixture(const QString& name) { return QDir(qEnvironmentVariable("VORTEL_FIXTURES")).filePath(name); }

// The main window as the program shows it after start-up, in English; `prepare` replaces
// seams (engines, prompts) before start-up.
inline std::unique_ptr<AppDelegate> launchApp(const std::function<void(AppDelegate&)>& prepare = {}) {
  auto app = std::make_unique<AppDelegate>([] { return QStringList{"en-US"}; });
  app->startProgram = [](const QString&, const QStringList&) {};
  if (prepare) prepare(*app);
  app->loadMainWindow();
  app->applicationDidFinishLaunching();
  app->outlets.window->show();
  return app;
}

// Below `root`: folders f, i, d and p each with a plain.txt and, in turn, a link leading outside
// (to outside-secret.txt beside them), a link inside, a link to nothing and a FIFO; a folder s
// with only a link to nothing and a FIFO; and a lone link to nothing and a lone FIFO. What adding
// and creating must leave out.
inline void makeTreeWithLinksAndSpecialItems(const QString& root) {
  const QDir dir(root);
  const auto write = [&](const QString& name, const QByteArray& data) {
    QDir().mkpath(QFileInfo(dir.filePath(name)).path());
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
  };
  write("outside-secret.txt", "secret\n");
  for (const char* folder : {"f", "i", "d", "p"}) write(QString("%1/plain.txt").arg(folder), "plain\n");
  QVERIFY(QDir().mkpath(dir.filePath("s")));
  const auto link = [&](const char* target, const char* name) {
    QCOMPARE(::symlink(target, QFile::encodeName(dir.filePath(name)).constData()), 0);
  };
  link("../outside-secret.txt", "f/out-link");
  link("plain.txt", "i/in-link");
  link("nothing-here", "d/dangling");
  link("nothing-here", "s/dangling");
  link("nothing-here", "lone-dangling");
  for (const char* fifo : {"p/pipe", "s/pipe", "lone-pipe"}) {
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(fifo)).constData(), 0600), 0);
  }
}

// Files written while it lives may be at most `bytes` long; a longer write fails with EFBIG
// rather than ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

// An archive open as far as the window's rules go, without an archive behind it.
inline void pretendArchiveOpen(AppDelegate& app) { app.useEngine(kEngineZip, std::make_unique<vo_archive_handler>()); }

// The Open panel up, as the Open button shows it; closePanels() takes it away again.
inline void showOpenPanel(AppDelegate& app) {
  app.tbtnOpenArchiveClicked();
  QTRY_VERIFY(app.outlets.window->findChild<QFileDialog*>());
}
inline void closePanels(AppDelegate& app) {
  for (QFileDialog* panel : app.outlets.window->findChildren<QFileDialog*>()) panel->reject();
}

inline void closeWindow(AppDelegate& app) {
  for (QMessageBox* box : app.outlets.window->findChildren<QMessageBox*>()) box->accept();
  delete app.outlets.window.data();
}

// Waits until the window's operation has ended and what it queued on the main queue has run,
// including what that queued in turn (the move to the folder it shows).
inline void waitForOperation(AppDelegate& app) {
  QTRY_VERIFY_WITH_TIMEOUT(!app.session._populating && !app.workerRunning(), 30000);
  bool reached = false;
  MainQueue::instance().post(&app, [&reached] { reached = true; });
  QTRY_VERIFY(reached);
}

// Waits as waitForOperation does, and for the progress sheet to be hidden.
inline void waitForRun(AppDelegate& app) {
  QTRY_VERIFY_WITH_TIMEOUT(!app.workerRunning(), 30000);
  QTRY_VERIFY(!app.outlets._progress->showing());
  waitForOperation(app);
}

// Answers the folder panel that is up with `folder`.
inline void answerFolderPanel(AppDelegate& app, const QString& folder) {
  QFileDialog* panel = nullptr;
  QTRY_VERIFY((panel = app.outlets.window->findChild<QFileDialog*>()) && panel->isVisible());
  panel->setDirectory(folder);
  QMetaObject::invokeMethod(panel, "accept");
}

// Opens and waits until the listing and whatever it queued have run.
inline void openAndWait(AppDelegate& app, const QString& path) {
  app.doOpenArchive(path);
  waitForOperation(app);
}

// The texts ("title|message") of the next alert of the main window, which is then closed;
// empty when none comes.
inline QString acceptAlert(AppDelegate& app) {
  QMessageBox* box = nullptr;
  for (int i = 0; i < 200 && !box; ++i) {
    QTest::qWait(10);
    box = app.outlets.window->findChild<QMessageBox*>();
  }
  if (!box) return QString();
  const QString text = box->text() + "|" + box->informativeText();
  box->accept();
  delete box;
  return text;
}

// As acceptAlert, for what a listing shows: its alerts are queued before it ends, so once the
// window has been idle (no operation, no listing, no sheet) for a quarter of a second, none
// comes. Not for opening from the command line or a second start, which waits before it begins.
inline QString acceptListingAlert(AppDelegate& app) {
  QMessageBox* box = nullptr;
  int idleLooks = 0;
  for (int i = 0; i < 200 && !box && idleLooks < 25; ++i) {
    QTest::qWait(10);
    box = app.outlets.window->findChild<QMessageBox*>();
    const bool idle = !app.workerRunning() && !app.session._populating && !app.outlets._progress_showing;
    idleLooks = idle ? idleLooks + 1 : 0;
  }
  if (!box) return QString();
  const QString text = box->text() + "|" + box->informativeText();
  box->accept();
  delete box;
  return text;
}

// Whether the engine of that kind opens the archive yet.
inline bool engineOpens(vo_engine_kind kind, const QString& path) {
  auto engine = make_engine(kind, nullptr);
  const bool opened = engine->open(path.toStdString());
  if (opened) engine->close();
  return opened;
}

}  // namespace apptest
