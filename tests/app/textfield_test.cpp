#include <QTest>

#include "app/voTextField.h"

class TextFieldTest : public QObject {
  Q_OBJECT
 private slots:
  void linkStates_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("target");
    QTest::addColumn<bool>("underlined");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("clicks");
    QTest::newRow("enabled with target") << true << true << true << int(Qt::PointingHandCursor) << 1;
    QTest::newRow("disabled with target") << false << true << false << int(Qt::ArrowCursor) << 0;
    QTest::newRow("enabled without target") << true << false << true << int(Qt::PointingHandCursor) << 0;
    QTest::newRow("disabled without target") << false << false << false << int(Qt::ArrowCursor) << 0;
  }
  void linkStates() {
    QFETCH(bool, enabled);
    QFETCH(bool, target);
    QFETCH(bool, underlined);
    QFETCH(int, cursor);
    QFETCH(int, clicks);
    QWidget parent;
    voTextField link(&parent);
    link.setText("Secure Password");
    link.setAlignment(Qt::AlignRight);
    int clicked = 0;
    if (target) link.setClickTarget([&clicked] { ++clicked; });
    link.setEnabled(enabled);
    link.setText("New Text");
    QCOMPARE(link.font().underline(), underlined);
    QCOMPARE(int(link.cursor().shape()), cursor);
    QCOMPARE(link.alignment(), Qt::AlignRight);

    // The press never reaches the parent.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setAccepted(false);
    QCoreApplication::sendEvent(&link, &press);
    QVERIFY(press.isAccepted());
    QCOMPARE(clicked, clicks);
  }

  void enablingRestoresTheLink() {
    voTextField link;
    link.setEnabled(false);
    QVERIFY(!link.font().underline());
    link.setEnabled(true);
    QVERIFY(link.font().underline());
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
  }
};

QTEST_MAIN(TextFieldTest)
#include "textfield_test.moc"
