#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "app/AbandonedWrites.h"
#include "app/platform/HiddenFileJournal.h"
#include "app/platform/PrivateTempFolder.h"
#include "app/voDragOutData.h"
#include "common/safe_fs.h"
#include "engines/voZipFile.h"
#include "kits/zip/archive_output.h"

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

// Another instance writing a new archive over `target` through the new-archive window's writer:
// its hidden files are made, and it waits to be killed at the `stopAt`-th rename into a final name,
// or with `atRemoval` before the `stopAt`-th removal of an older volume beyond the new set.
// `megabytes` per volume makes a split set; 0 one file, kept in a named hidden file throughout.
struct ArchiveWriter {
  pid_t pid = -1;

  ~ArchiveWriter() { kill(); }  // also when a check failed early

  bool start(const QString& target, const QString& input, int megabytes, int stopAt, bool atRemoval = false) {
    int pipe[2];
    if (::pipe(pipe) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(pipe[0]);
      HiddenFileJournal journal;
      if (megabytes == 0) vortel::fs::force_portable_fallback(true);
      int calls = 0;
      const auto stop = [&](const std::string&) {
        if (++calls < stopAt) return;
        if (::write(pipe[1], "k", 1) != 1) ::_exit(1);
        for (;;) ::pause();
      };
      if (atRemoval) {
        vortel::zip::set_surplus_removal_hook_for_testing(stop);
      } else {
        vortel::zip::set_commit_hook_for_testing(stop);
      }
      voZipFile zip;
      const std::string path = QFile::encodeName(target).toStdString();
      const bool opened = megabytes > 0 ? zip.createSplitArchive(path, megabytes) : zip.open(path, 3);
      if (opened && zip.addNewFile(QFile::encodeName(input).toStdString(), "input.bin")) zip.close();
      ::_exit(1);
    }
    ::close(pipe[1]);
    char byte = 0;
    const bool stopped = ::read(pipe[0], &byte, 1) == 1;
    ::close(pipe[0]);
    return stopped;
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

bool writeRandomFile(const QString& path, qint64 size, quint32 seed) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray data(size, Qt::Uninitialized);
  QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
  return file.write(data) == data.size();
}

// The files of `folder` by name, with their contents.
std::map<QString, QByteArray> contentsOf(const QString& folder) {
  std::map<QString, QByteArray> contents;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
    QFile file(folder + "/" + name);
    if (file.open(QIODevice::ReadOnly)) contents[name] = file.readAll();
  }
  return contents;
}

// The hidden siblings in `folder`, as our writers name them.
QStringList hiddenIn(const QString& folder) {
  QStringList names;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (vortel::fs::is_hidden_sibling_name(QFile::encodeName(name).toStdString())) names << name;
  }
  return names;
}

QStringList journalsIn(const QString& folder) {
  return QDir(folder).entryList({"vortel-journal-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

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

  // A kill between writing a new archive and putting it in place leaves full-size hidden files
  // beside it; a start removes those of instances no longer running, and nothing else: not a
  // running instance's, not a file of the same form that no journal lists, not a link put in the
  // place of a listed file.
  void removesHiddenFilesThatKilledInstancesLeft() {
    const QString work = temp_.filePath("work");
    for (const char* folder : {"split", "linked", "single", "running"}) QVERIFY(QDir(work).mkpath(folder));
    const QString input = work + "/input.bin";
    {
      QFile file(input);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QByteArray data(2600 * 1024, Qt::Uninitialized);
      QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
      QCOMPARE(file.write(data), data.size());
    }
    // An older split set where the new one goes: its first volume is moved aside into a hidden
    // folder before the new one takes its name.
    QProcess zip;
    zip.setWorkingDirectory(work + "/split");
    zip.start("zip", {"-q", "-s", "64k", "old.zip", "../input.bin"});
    QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
    QVERIFY(QFile::exists(work + "/split/old.z01"));
    const std::map<QString, QByteArray> olderSet = contentsOf(work + "/split");
    for (const char* folder : {"linked", "single", "running"}) QVERIFY(writeFile(work + "/" + QString(folder) + "/old.zip", 0644));

    ArchiveWriter split, linked, single, running;
    QVERIFY(split.start(work + "/split/old.zip", input, 1, 2));
    QVERIFY(linked.start(work + "/linked/old.zip", input, 0, 1));
    QVERIFY(single.start(work + "/single/old.zip", input, 0, 1));
    QVERIFY(running.start(work + "/running/old.zip", input, 0, 1));
    split.kill();
    linked.kill();
    single.kill();

    const QStringList staging = hiddenIn(work + "/split");
    QCOMPARE(staging.size(), 1);
    QVERIFY(QFileInfo::exists(work + "/split/" + staging.first() + "/old-1"));
    const QStringList left = hiddenIn(work + "/single");
    QCOMPARE(left.size(), 1);
    QVERIFY(QFileInfo(work + "/single/" + left.first()).size() > 2000 * 1024);
    const QStringList runningSibling = hiddenIn(work + "/running");
    QCOMPARE(runningSibling.size(), 1);
    // A listed name that is a link by now: neither it nor what it points to is ours to remove.
    const QStringList replaced = hiddenIn(work + "/linked");
    QCOMPARE(replaced.size(), 1);
    const QString linkPath = work + "/linked/" + replaced.first();
    QVERIFY(writeFile(work + "/outside.txt", 0644));
    QVERIFY(QFile::remove(linkPath));
    QVERIFY(QFile::link(work + "/outside.txt", linkPath));
    // Of the same form, but in no journal.
    const QString unlisted = work + "/single/.new.zip.vortel-0123456789ab";
    QVERIFY(writeFile(unlisted, 0600));

    removeAbandonedWrites();
    QCOMPARE(hiddenIn(work + "/split"), QStringList());
    // The older volume that was aside is back: the older set is whole, not mixed with the new.
    QVERIFY(contentsOf(work + "/split") == olderSet);
    QCOMPARE(hiddenIn(work + "/single"), QStringList{".new.zip.vortel-0123456789ab"});
    QVERIFY(QFileInfo(linkPath).isSymLink());
    QVERIFY(QFileInfo::exists(work + "/outside.txt"));
    QCOMPARE(hiddenIn(work + "/running"), runningSibling);
    QCOMPARE(journalsIn(temp_.path()).size(), 1);

    running.kill();
    QCOMPARE(removeAbandonedWrites(), 1);
    QCOMPARE(hiddenIn(work + "/running"), QStringList());
    QCOMPARE(journalsIn(temp_.path()), QStringList());
    QVERIFY(QFileInfo::exists(unlisted));
  }

  // A split set written over an older one and killed late: while the older set's volumes beyond
  // the new one are removed, or mid-swap when the new set has more volumes than the older one.
  // The next start leaves the set that won whole, and nothing of the other set beside it.
  void splitSetKilledLate_data() {
    QTest::addColumn<int>("olderKiB");  // the older set's input, written by zip in 64 KiB volumes
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("atRemoval");
    QTest::newRow("removing the first older volume beyond") << 2600 << 1 << true;
    QTest::newRow("removing a later older volume beyond") << 2600 << 12 << true;
    QTest::newRow("larger new set, second rename") << 100 << 2 << false;
    QTest::newRow("larger new set, last volume before the main file") << 100 << 3 << false;
  }
  void splitSetKilledLate() {
    QFETCH(int, olderKiB);
    QFETCH(int, stopAt);
    QFETCH(bool, atRemoval);
    QTemporaryDir folder(temp_.filePath("late-XXXXXX"));
    const QString work = folder.path();
    QVERIFY(QDir(work).mkpath("set"));
    QVERIFY(writeRandomFile(work + "/older.bin", olderKiB * 1024, 3));
    QVERIFY(writeRandomFile(work + "/input.bin", 2600 * 1024, 7));
    QProcess zip;
    zip.setWorkingDirectory(work + "/set");
    zip.start("zip", {"-q", "-s", "64k", "old.zip", "../older.bin"});
    QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
    const std::map<QString, QByteArray> olderSet = contentsOf(work + "/set");
    // 1 MiB volumes of 2600 KiB: three, fewer than the older set's with the large input and
    // more with the small one.
    QCOMPARE(olderSet.size() > 3, atRemoval);

    ArchiveWriter writer;
    QVERIFY(writer.start(work + "/set/old.zip", work + "/input.bin", 1, stopAt, atRemoval));
    writer.kill();
    const std::map<QString, QByteArray> killedAt = contentsOf(work + "/set");
    QCOMPARE(hiddenIn(work + "/set").size(), 1);

    removeAbandonedWrites();
    QCOMPARE(hiddenIn(work + "/set"), QStringList());
    const std::map<QString, QByteArray> after = contentsOf(work + "/set");
    if (atRemoval) {
      // The new set, as it was put in place.
      std::map<QString, QByteArray> newSet;
      for (const char* name : {"old.z01", "old.z02", "old.zip"}) {
        QVERIFY2(killedAt.count(name), name);
        newSet[name] = killedAt.at(name);
      }
      QVERIFY(after == newSet);
      QVERIFY(newSet.at("old.zip") != olderSet.at("old.zip"));
      QProcess test;
      test.start("7zz", {"t", work + "/set/old.zip"});
      QVERIFY(test.waitForFinished(60000) && test.exitCode() == 0);
    } else {
      QVERIFY(after == olderSet);
    }
  }

  // Dragged-out copies keep their modes, as extracted files do (a file manager that takes them
  // keeps the mode it finds); the private folders above them keep other users out. Links are
  // not followed.
  void dragOutCopiesKeepTheirModes() {
    PrivateTempFolder folder;
    const QString drop = folder.makeSubfolder("drop");
    const QString outside = temp_.filePath("outside.txt");
    QVERIFY(writeFile(outside, 0644));
    voDragOutActions actions;
    actions.finishCopies = [&](const QObject*) {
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
    QCOMPARE(modeOf(drop + "/a.txt"), mode_t(0644));
    QCOMPARE(modeOf(drop + "/tree"), mode_t(0755));
    QCOMPARE(modeOf(drop + "/tree/sub/run.sh"), mode_t(0755));
    QCOMPARE(modeOf(outside), mode_t(0644));
    QCOMPARE(modeOf(drop), mode_t(0700));
    QCOMPARE(modeOf(folder.path()), mode_t(0700));
  }
};

QTEST_GUILESS_MAIN(PrivateFolderTest)
#include "private_folder_test.moc"
