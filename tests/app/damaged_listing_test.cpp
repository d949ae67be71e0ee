/*
 * Opens damaged tar, gzip and RAR fixtures with the real engines and checks both the rows listed
 * and the warning that follows. A damaged archive must still show whatever rows were read and
 * raise exactly one Damaged Archive alert naming the file. An intact archive must raise none. The
 * German case checks that an archive with no readable rows still warns rather than appearing
 * empty.
 */
#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

// Names in the table model's order, so the comparison also checks the order in which the engine
// returned them.
QStringList rowNames(AppDelegate& app) {
  QStringList names;
  for (const voFileRow& row : app.outlets._tableModel->rows()) names << row.name;
  return names;
}

}  // namespace

// Archives whose listing the real engines cut short: what was read is shown, with one warning
// naming the archive; an intact archive shows no warning.
class DamagedListingTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void damagedListingShowsWhatWasRead_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("warned");
    QTest::newRow("intact tar") << "three.tar" << QStringList({"a.txt", "b.bin", "c.txt"}) << false;
    // The member whose tar header checksum fails is left out, while the members on either side are
    // still listed.
    QTest::newRow("header checksum") << "bad-checksum.tar" << QStringList({"a.txt", "c.txt"}) << true;
    QTest::newRow("gzip trailer") << "gz-crc.tar.gz" << QStringList({"a.txt", "b.bin", "c.txt"}) << true;
    QTest::newRow("intact rar") << "three.rar" << QStringList({"a.txt", "b.bin", "c.txt"}) << false;
    // A damaged RAR file header still lists all three names yet must warn.
    QTest::newRow("rar file header") << "flip-file-header.rar" << QStringList({"a.txt", "b.bin", "c.txt"}) << true;
  }
  void damagedListingShowsWhatWasRead() {
    QFETCH(QString, archive);
    QFETCH(QStringList, rows);
    QFETCH(bool, warned);
    auto app = launchApp();
    openAndWait(*app, fixture("damage/" + archive));
    QCOMPARE(rowNames(*app), rows);
    // The alert names the archive by file name only, not by its full fixture path.
    const QString warning = "Damaged Archive|The archive '" + archive +
                            "' is damaged. The list shows what could be read and may be incomplete.";
    QCOMPARE(acceptListingAlert(*app), warned ? warning : QString());
    // A second empty result proves a single alert. acceptListingAlert returns empty once the
    // window has stayed idle for a quarter of a second.
    QCOMPARE(acceptListingAlert(*app), QString());  // once
    closeWindow(*app);
  }

  // Nothing could be listed: the damage is what the user hears of, not an empty file.
  void damagedAndEmptyInGerman() {
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    openAndWait(*app, fixture("damage/flip-main.rar"));
    // No rows at all, yet the alert below must still come instead of silence.
    QCOMPARE(app->outlets._tableModel->rowCount(), 0);
    // The German text uses German quotation marks around the name, unlike the English straight
    // quotes.
    QCOMPARE(acceptListingAlert(*app), QString("Beschädigtes Archiv|Das Archiv „flip-main.rar“ ist beschädigt. Die Liste "
                                        "zeigt, was gelesen werden konnte, und ist möglicherweise unvollständig."));
    QCOMPARE(acceptListingAlert(*app), QString());
    closeWindow(*app);
  }
};

QTEST_MAIN(DamagedListingTest)
#include "damaged_listing_test.moc"
