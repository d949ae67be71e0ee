/*
 * Checks voHelp::viewingType against a table of names and contents: each row writes its bytes to a
 * file of that name in a fresh temporary folder, then compares the type returned for that path
 * with the expected one.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/voHelp.h"

class ViewTypeTest : public QObject {
  Q_OBJECT

 private slots:
  // The type a viewer is chosen by: from the name where it gives one, else from the content.
  void viewingType_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");  // empty: nothing could view it
    QTest::newRow("Makefile, by its name") << "Makefile" << QByteArray("all:\n\ttrue\n") << "text/x-makefile";
    QTest::newRow("text without a name's hint") << "NOTES" << QByteArray("Plain words.\n") << "text/plain";
    QTest::newRow("shell script") << "configure" << QByteArray("#!/bin/sh\necho hi\n") << "application/x-shellscript";
    QTest::newRow("PDF without an extension") << "manual" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
                                              << "application/pdf";
    QTest::newRow("extension wins over content") << "page.html" << QByteArray("%PDF-1.4\n") << "text/html";
    // The length is given because the bytes hold a zero, which would otherwise end the string
    // early.
    QTest::newRow("unknown extension left to the opener") << "data.vortelunknown" << QByteArray("\x01\x02\x00", 3)
                                                          << "application/octet-stream";
    QTest::newRow("binary without an extension") << "blob" << QByteArray("\x00\x01\x02\xff\xfe\x00\x07", 7)
                                                 << "";
  }
  void viewingType() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    // Each row gets its own folder, removed when dir goes out of scope, so rows never see each
    // other's files.
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the written bytes before viewingType reads the file.
    file.close();
    QCOMPARE(voHelp().viewingType(file.fileName()), type);
  }
};

QTEST_MAIN(ViewTypeTest)
#include "view_type_test.moc"
