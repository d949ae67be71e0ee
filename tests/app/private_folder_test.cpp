#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "app/platform/PrivateTempFolder.h"
#include "app/voDragOutData.h"

namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

bool writeFile(const QString& path, mode_t mode) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write("copy") == 4 && file.setPermissions({}) &&
         ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Another instance of the program: a process that makes its private folder and a copy in it,
// answers the folder's path and waits to be killed.
struct Instance {
  pid_t pid = -1;
  QString folder;

  bool start() {
    int pipe[2];
    if (::pipe(pipe) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(pipe[0]);
      PrivateTempFolder folder;
      const QString copy = folder.makeSubfolder("view");
      const QByteArray answer = QFile::encodeName(folder.path()) + "\n";
      if (copy.isEmpty() || !writeFile(copy + "/a.txt", 0600) ||
          ::write(pipe[1], answer.constData(), answer.size()) != answer.size()) {
        ::_exit(1);
      }
      for (;;) ::pause();
    }
    ::close(pipe[1]);
    QByteArray answer;
    char buffer[256];
    for (ssize_t n; !answer.endsWith('\n') && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(pipe[0]);
    folder = QFile::decodeName(answer.trimmed());
    return !folder.isEmpty();
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

class PrivateFolderTest : public QObject {
  Q_OBJECT
  QTemporaryDir temp_;
  QByteArray runtime_ = qgetenv("XDG_RUNTIME_DIR");

 private slots:
  void init() {
    QVERIFY(temp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp_.path()));
  }
  void cleanup() { qputenv("XDG_RUNTIME_DIR", runtime_); }

  // The copies go to the system's temporary folder, which holds large entries, never to the
  // small memory-backed runtime folder.
  void inTheTemporaryFolder() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    PrivateTempFolder folder;
    const QString copy = folder.makeSubfolder("view");
    QVERIFY(!copy.isEmpty());
    QCOMPARE(QFileInfo(folder.path()).path(), temp_.path());
    QVERIFY(copy.startsWith(folder.path() + "/view-"));
    QCOMPARE(modeOf(folder.path()), mode_t(0700));
    QCOMPARE(modeOf(copy), mode_t(0700));
    QVERIFY(QDir(runtime.path()).isEmpty());
    QVERIFY(folder.error().isEmpty());
  }

  // A folder that cannot be made says why in the system's words.
  void saysWhyItFailed() {
    qputenv("TMPDIR", QFile::encodeName(temp_.filePath("missing")));
    PrivateTempFolder folder;
    QVERIFY(folder.makeSubfolder("view").isEmpty());
    QCOMPARE(folder.error(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    QCOMPARE(PrivateTempFolder::shortOfSpace(temp_.path(), ~uint64_t(0)),
             QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QVERIFY(PrivateTempFolder::shortOfSpace(temp_.path(), 1).isEmpty());
  }

  // A start removes the folders of instances that were killed, and only those: not a running
  // instance's, not folders it cannot tell for ours.
  void removesWhatKilledInstancesLeft() {
    Instance killed;
    Instance running;
    QVERIFY(killed.start());
    QVERIFY(running.start());
    killed.kill();
    QVERIFY(QFile::exists(killed.folder + "/.lock"));
    const QStringList others = {"vortel-abcdef", "vortel-nolock", "other-abcdef"};
    for (const QString& name : others) {
      QVERIFY(QDir(temp_.path()).mkdir(name));
      ::chmod(QFile::encodeName(temp_.filePath(name)).constData(), 0700);
    }
    QVERIFY(writeFile(temp_.filePath("other-abcdef/.lock"), 0600));
    QVERIFY(writeFile(temp_.filePath("vortel-nolock/a.txt"), 0600));

    PrivateTempFolder starting;
    QVERIFY(!QFileInfo::exists(killed.folder));
    QVERIFY(QFileInfo::exists(running.folder + "/.lock"));
    for (const QString& name : others) QVERIFY2(QFileInfo::exists(temp_.filePath(name)), qPrintable(name));
    // Our own folder is as locked as any other running instance's.
    const QString own = starting.path();
    QCOMPARE(PrivateTempFolder::removeAbandoned(), 0);
    QVERIFY(QFileInfo::exists(own));

    running.kill();
    QCOMPARE(PrivateTempFolder::removeAbandoned(), 1);
    QVERIFY(!QFileInfo::exists(running.folder));
    QVERIFY(QFileInfo::exists(own));
  }

  // Dragged-out copies are this user's only, as copies for viewing are; links are not followed.
  void dragOutCopiesAreOwnerOnly() {
    PrivateTempFolder folder;
    const QString drop = folder.makeSubfolder("drop");
    const QString outside = temp_.filePath("outside.txt");
    QVERIFY(writeFile(outside, 0644));
    voDragOutActions actions;
    actions.finishCopies = [&] {
      writeFile(drop + "/a.txt", 0644);
      QDir(drop).mkpath("tree/sub");
      ::chmod(QFile::encodeName(drop + "/tree").constData(), 0755);
      writeFile(drop + "/tree/sub/run.sh", 0755);
      QFile::link(outside, drop + "/tree/link");
      return QList<QUrl>{QUrl::fromLocalFile(drop + "/a.txt"), QUrl::fromLocalFile(drop + "/tree")};
    };
    voDragOutData data(std::move(actions));
    data.dropped();
    QVERIFY(!data.data("text/uri-list").isEmpty());
    QCOMPARE(modeOf(drop + "/a.txt"), mode_t(0600));
    QCOMPARE(modeOf(drop + "/tree"), mode_t(0700));
    QCOMPARE(modeOf(drop + "/tree/sub/run.sh"), mode_t(0700));
    QCOMPARE(modeOf(outside), mode_t(0644));
  }
};

QTEST_GUILESS_MAIN(PrivateFolderTest)
#include "private_folder_test.moc"
