/*
 * Tests voHelp's helpers against real Qt services: file sizes and numbers as locale-aware text,
 * preferences written through one voHelp and read through another, the installation identifier and
 * its checksum, file-system and extended-attribute queries in temporary folders, and file-type
 * names from the MIME database. initTestCase must run first, because it points user-scope INI
 * settings at a temporary folder, so the preferences written later land there and not in the
 * user's configuration. Each test builds its own voHelp objects, so that settings folder is the
 * only state the tests share.
 */
#include <sys/xattr.h>

#include <QFile>
#include <QMimeDatabase>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include "app/platform/Settings.h"
#include "app/voHelp.h"
#include "common/crc32.h"

class HelpTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // QSettings::setPath does not affect settings objects that already exist, so it has to run
    // before any voHelp touches preferences; settingsRoundTrip then finds vortel/vortel.ini below
    // this folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  // The rows pin the unit steps: below 1023 the exact count is printed with "byte" or "bytes", and
  // from 1023 up the value is divided by 1024 per unit and shown with one decimal, so each unit
  // gives way one step before 1024 of it.
  void fileSizes_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "0 bytes";
    QTest::newRow("one") << quint64(1) << "1 byte";
    QTest::newRow("1022") << quint64(1022) << "1022 bytes";
    QTest::newRow("1023") << quint64(1023) << "1.0 KB";
    QTest::newRow("1024") << quint64(1024) << "1.0 KB";
    QTest::newRow("1.2 rounds down") << quint64(1280) << "1.2 KB";  // 1.25 exactly: half to even
    QTest::newRow("just under 1023 KB") << quint64(1023 * 1024 - 1) << "1023.0 KB";
    // 1023 × 1024 = 1047552 bytes is the first value shown in MB, the same 1023 threshold one unit
    // up.
    QTest::newRow("1023 KB") << quint64(1023 * 1024) << "1.0 MB";
    QTest::newRow("one GB") << (quint64(1) << 30) << "1.0 GB";
    QTest::newRow("one TB") << (quint64(1) << 40) << "1.0 TB";
    // TB is the largest unit, so 2^50 bytes stays in TB and reads 1024.0 instead of moving on.
    QTest::newRow("2^50") << (quint64(1) << 50) << "1024.0 TB";
    // 1023 x 1024 x 1024 - 1 is exactly 1023 MB only after rounding to single precision.
    QTest::newRow("float boundary") << quint64(1023) * 1024 * 1024 - 1 << "1.0 GB";
    // The largest quint64, 2^64 − 1, divides down to 2^64 / 2^40 = 2^24 = 16777216 TB; the −1 is
    // lost to rounding.
    QTest::newRow("largest") << ~quint64(0) << "16777216.0 TB";
  }
  void fileSizes() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(voHelp().stringForFileSize(bytes), text);
  }

  // The tenths are written with the locale's decimal separator.
  void fileSizesInLocaleForm() {
    // A default-constructed QLocale copies the current default, so it can be put back afterwards.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = voHelp().stringForFileSize(1536);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString english = voHelp().stringForFileSize(1536);
    // The default is restored before the comparisons, because a failing QCOMPARE returns at once
    // and would leave German as the default for the tests after this one.
    QLocale::setDefault(saved);
    QCOMPARE(german, QString("1,5 KB"));
    QCOMPARE(english, QString("1.5 KB"));
  }

  void numbers() {
    voHelp help;
    QCOMPARE(help.stringForNumber(1234567, QLocale(QLocale::English, QLocale::UnitedStates)), QString("1,234,567"));
    QCOMPARE(help.stringForNumber(1234567, QLocale(QLocale::German, QLocale::Germany)), QString("1.234.567"));
    // The C locale still groups thousands with commas, and 999 has no group to separate in any
    // locale.
    QCOMPARE(help.stringForNumber(1234567, QLocale::c()), QString("1,234,567"));
    QCOMPARE(help.stringForNumber(999, QLocale(QLocale::German)), QString("999"));
  }

  void settingsRoundTrip() {
    voHelp writer, reader;
    // A key that was never written reads as false, as 0 and as an empty string that is not null;
    // the isNull check tells "" apart from a null QString.
    QCOMPARE(reader.isPref("vortel.never"), false);
    QCOMPARE(reader.getPrefInt("vortel.never"), 0);
    QCOMPARE(reader.getPrefStr("vortel.never"), QString(""));
    QVERIFY(!reader.getPrefStr("vortel.never").isNull());

    // Writer and reader are separate objects, so each value read back has gone through the shared
    // settings and could not have stayed inside the writer.
    writer.setPref("vortel.welcome", true);
    QCOMPARE(reader.isPref("vortel.welcome"), true);
    writer.setPref("vortel.welcome", false);
    QCOMPARE(reader.isPref("vortel.welcome"), false);
    writer.setPrefStr("vortel.od", "/home/user/Archive Folder");
    QCOMPARE(reader.getPrefStr("vortel.od"), QString("/home/user/Archive Folder"));
    writer.setPrefInt("vortel.count", -42);
    QCOMPARE(reader.getPrefInt("vortel.count"), -42);
    // On disk before the call returns.
    QVERIFY(QFile(config_.filePath("vortel/vortel.ini")).size() > 0);
  }

  void booleanReadings_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("value");
    // A string reads as true when it is a true or yes in any case or a nonzero integer, -1
    // included; empty, false, no, 0 and unknown words such as maybe read as false.
    for (const char* text : {"true", "TRUE", "yes", "Yes", "1", "2", "-1"}) QTest::newRow(text) << text << true;
    for (const char* text : {"false", "no", "NO", "0", "", "maybe"}) QTest::newRow(text) << text << false;
  }
  void booleanReadings() {
    QFETCH(QString, stored);
    QFETCH(bool, value);
    // Each row stores the flag as a string, then reads it through a fresh voHelp and through
    // settings::readBool, and both readings must agree.
    voHelp().setPrefStr("vortel.flag", stored);
    QCOMPARE(voHelp().isPref("vortel.flag"), value);
    QCOMPARE(settings::readBool(QVariant(stored)), value);
  }

  void installationIdentifier() {
    voHelp help;
    const QString id = help.anonymousUUID();
    // Both ends are anchored: "anon-", 32 uppercase hex digits, then 2 to 8 more, and nothing
    // else.
    QVERIFY2(QRegularExpression("^anon-[0-9A-F]{32}[0-9A-F]{2,8}$").match(id).hasMatch(), qPrintable(id));
    // A second voHelp returns the same identifier, so it does not change from one object to the
    // next.
    QCOMPARE(voHelp().anonymousUUID(), id);
    // The random part is kept in the settings; a damaged value is replaced.
    help.setPrefStr("vortel.installation.id", "not hex");
    // Once the stored value is overwritten with text that is not hex, the next call gives a new
    // identifier and keeps returning it, so the new value is stored in place of the damaged one.
    const QString fresh = help.anonymousUUID();
    QVERIFY(fresh != id);
    QCOMPARE(help.anonymousUUID(), fresh);
  }

  void identifierChecksum() {
    // No bytes give 0, the same start value passed to crc32_update below.
    QCOMPARE(voHelp::anonymousChecksum(""), 0u);
    // Equal to the standard CRC-32 except where the changed table entry is used.
    const QByteArray plain = "ABC";
    QCOMPARE(voHelp::anonymousChecksum(plain), vortel::crc32_update(0, plain.constData(), plain.size()));
    bool differs = false;
    // Every single-byte input is tried, and at least one must differ from crc32_update; the test
    // does not name which byte.
    for (int byte = 0; byte < 256; ++byte) {
      const QByteArray one(1, static_cast<char>(byte));
      differs |= voHelp::anonymousChecksum(one) != vortel::crc32_update(0, one.constData(), 1);
    }
    QVERIFY(differs);
  }

  void fileSystem() {
    QTemporaryDir dir;
    voHelp help;
    QFile file(dir.filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    QVERIFY(QFile::link(dir.filePath("f"), dir.filePath("link")));
    QVERIFY(QFile::link(dir.path(), dir.filePath("dirlink")));
    // Five bytes were written; a missing path gives 0 and not an error.
    QCOMPARE(help.fsGetFileSize(dir.filePath("f")), 5u);
    QCOMPARE(help.fsGetFileSize(dir.filePath("missing")), 0u);
    // Following the link would give 5.
    QVERIFY(help.fsGetFileSize(dir.filePath("link")) != 5u);  // the link itself
    QVERIFY(help.fsIsDirectory(dir.path()));
    // Unlike fsGetFileSize, fsIsDirectory follows a link: dirlink points at the temporary folder
    // and counts as a directory.
    QVERIFY(help.fsIsDirectory(dir.filePath("dirlink")));
    QVERIFY(!help.fsIsDirectory(dir.filePath("f")));
    QVERIFY(!help.fsIsDirectory(dir.filePath("missing")));
  }

  void extendedAttributes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("bundle");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The probe is written directly, and only ENOTSUP skips the test; any other failure goes on to
    // the checks below.
    if (setxattr(QFile::encodeName(path), "user.probe", "x", 1, 0) != 0 && errno == ENOTSUP) {
      QSKIP("This file system has no user extended attributes");
    }
    // With the probe removed the file has no attributes, and getExtendedAttributes reports that as
    // an empty optional, not as an empty map.
    removexattr(QFile::encodeName(path), "user.probe");
    voHelp help;
    QVERIFY(!help.getExtendedAttributes(path).has_value());

    // The explicit length of 9 keeps the leading NUL from ending the value; values may hold any
    // bytes and may be empty.
    QMap<QString, QByteArray> attributes{{"user.a", QByteArray("\x00\xFF binary", 9)}, {"user.b", ""}};
    QVERIFY(help.setExtendedAttributes(path, attributes));
    QCOMPARE(help.getExtendedAttributes(path).value(), attributes);

    // Outside the user namespace: stops there, earlier ones stay set.
    QVERIFY(!help.setExtendedAttributes(path, {{"user.c", "1"}, {"zzz.other", "2"}, {"zzzz", "3"}}));
    // QMap orders its keys, so user.c is applied before zzz.other, and it is not undone when the
    // later name fails.
    QCOMPARE(help.getExtendedAttributes(path)->value("user.c"), QByteArray("1"));

    // A symbolic link is never followed.
    QVERIFY(QFile::link(path, dir.filePath("link")));
    QVERIFY(!help.getExtendedAttributes(dir.filePath("link")).has_value());
    QVERIFY(!help.setExtendedAttributes(dir.filePath("link"), {{"user.d", "4"}}));
    // The link gives no attributes and refuses writes, and its target is not changed through it
    // either.
    QVERIFY(!help.getExtendedAttributes(path)->contains("user.d"));
    // Setting an empty map succeeds.
    QVERIFY(help.setExtendedAttributes(path, {}));
  }

  // Kind names as the MIME database words them: "CSV document", never "Csv Document".
  void fileTypes_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("abbreviation");
    QTest::newRow("csv") << "csv" << "text/csv" << "CSV";
    QTest::newRow("html") << "html" << "text/html" << "HTML";
    QTest::newRow("png") << "png" << "image/png" << "PNG";
  }
  void fileTypes() {
    QFETCH(QString, extension);
    QFETCH(QString, type);
    QFETCH(QString, abbreviation);
    voHelp help;
    const QString name = help.fileTypeName(extension);
    // The name must be the MIME database's comment unchanged, in whatever words the installed
    // database uses; the abbreviation check only rules out a blank or unrelated name.
    QCOMPARE(name, QMimeDatabase().mimeTypeForName(type).comment());
    QVERIFY2(name.contains(abbreviation), qPrintable(name));
    QVERIFY(!help.fileTypeName("zip").isEmpty());
    // An extension the database does not know gives a null QString, not an empty one.
    QVERIFY(help.fileTypeName("no-such-extension-here").isNull());
  }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
