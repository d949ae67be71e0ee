#pragma once
// What the tests of editing ZIP archives from the main window share: copies of fixtures, the
// independent tools' verdicts, the members' stored bytes, and driving the table and the
// confirmation.
#include <QCryptographicHash>
#include <QFile>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <map>

#include "app/voFileTableModel.h"
#include "app/voProgress.h"
#include "app_test_support.h"

namespace zipedit {

inline QString testData(const QString& name) { return QDir(qEnvironmentVariable("VORTEL_TEST_DATA")).filePath(name); }

// A copy of a fixture in `folder`, writable, under its own name.
inline QString copyFixture(const QString& fixture, const QString& folder) {
  const QString copy = QDir(folder).filePath(QFileInfo(fixture).fileName());
  QFile::remove(copy);
  if (!QFile::copy(apptest::fixture(fixture), copy)) return {};
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
  return copy;
}

inline int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return -1;
  if (output) *output = process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// What Python's zipfile finds: whether testzip passes, and per member name its stored bytes'
// digest, CRC-32, method and AES key strength.
struct Inspection {
  bool sound = false;
  std::map<QString, QString> members;
};

inline Inspection inspect(const QString& archive) {
  QByteArray output;
  Inspection result;
  if (run("python3", {testData("zip_inspect.py"), archive}, &output) != 0) return result;
  const QList<QByteArray> lines = output.split('\n');
  result.sound = lines.value(0) == "sound";
  for (const QByteArray& line : lines.mid(1)) {
    const int tab = line.indexOf('\t');
    if (tab > 0) result.members[QString::fromUtf8(line.left(tab))] = QString::fromUtf8(line.mid(tab + 1));
  }
  return result;
}

// The failing tools' names; empty when 7zz, unzip and Python's zipfile all find the archive sound.
inline QStringList toolsFailing(const QString& archive, const Inspection& python) {
  QStringList failing;
  if (run("7zz", {"t", "-bd", archive}) != 0) failing << "7zz";
  if (run("unzip", {"-tq", archive}) != 0) failing << "unzip";
  if (!python.sound) failing << "python";
  return failing;
}

// The folder entries that 7zz lists, by their directory attribute, sorted.
inline QStringList foldersListedBy7zz(const QString& archive) {
  QByteArray output;
  if (run("7zz", {"l", "-ba", "-slt", archive}, &output) != 0) return {"<7zz failed>"};
  QStringList folders;
  QString path;
  for (const QByteArray& line : output.split('\n')) {
    if (line.startsWith("Path = ")) path = QString::fromUtf8(line.mid(7));
    if (line.startsWith("Attributes = D")) folders << path;
  }
  folders.sort();
  return folders;
}

// The names ending in "/" that unzip -l lists, without that "/", sorted.
inline QStringList foldersListedByUnzip(const QString& archive) {
  QByteArray output;
  if (run("unzip", {"-l", archive}, &output) != 0) return {"<unzip failed>"};
  QStringList folders;
  for (const QByteArray& line : output.split('\n')) {
    const QString name = QString::fromUtf8(line.mid(30)).trimmed();
    if (line.size() > 30 && name.endsWith('/')) folders << name.chopped(1);
  }
  folders.sort();
  return folders;
}

inline QByteArray sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// A member's contents as Python's zipfile reads them.
inline QByteArray memberContents(const QString& archive, const QString& name) {
  QByteArray output;
  run("python3", {"-c", "import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                  archive, name},
      &output);
  return output;
}

inline QStringList rowNames(AppDelegate& app) {
  QStringList names;
  for (const voFileRow& row : app.outlets._tableModel->rows()) names << row.name;
  return names;
}

inline int rowOf(AppDelegate& app, const QString& name) { return int(rowNames(app).indexOf(name)); }

inline void selectRows(AppDelegate& app, const QStringList& names) {
  app.outlets.tvFileList->clearSelection();
  for (int row = 0; row < app.outlets._tableModel->rowCount(); ++row) {
    if (names.contains(app.outlets._tableModel->rows()[size_t(row)].name)) {
      app.outlets.tvFileList->selectionModel()->select(app.outlets._tableModel->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
}

inline void showFolder(AppDelegate& app, const QString& folder) {
  app.navigateToVirtualFolder(folder);
  apptest::waitForOperation(app);
  QCOMPARE(app.session._currentPath, folder);
}

// Until the editing worker, the listing it ran and everything they queued are done.
inline void waitForEdit(AppDelegate& app) {
  apptest::waitForOperation(app);
  QTRY_VERIFY(!app.outlets._progress->showing());
}

// The deletion confirmation that is up, or null.
inline QMessageBox* shownConfirmation(AppDelegate& app) {
  for (QMessageBox* box : app.outlets.window->findChildren<QMessageBox*>()) {
    if (box->isVisible() && box->text() == QLatin1String("Confirm Deletion")) return box;
  }
  return nullptr;
}

// The deletion confirmation once it has come up, or null.
inline QMessageBox* confirmation(AppDelegate& app) {
  for (int i = 0; i < 200; ++i) {
    if (QMessageBox* box = shownConfirmation(app)) return box;
    QTest::qWait(10);
  }
  return nullptr;
}

inline void clickButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) button->click();
  }
}

}  // namespace zipedit
