#include <QFile>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>

#include "app/platform/NativePath.h"
#include "app/voTableDropTarget.h"

namespace {

// A child of the table that, when the table's destruction reaches it, sends `event` to the
// table's viewport: the table's own destructor has run by then.
class LateSender : public QObject {
 public:
  LateSender(QObject* table, std::function<void()> send) : QObject(table), send_(std::move(send)) {}
  ~LateSender() override { send_(); }

 private:
  std::function<void()> send_;
};

}  // namespace

class TableDropTargetTest : public QObject {
  Q_OBJECT

 private slots:
  // A file dropped on the rows reaches the callback with the row under it.
  void dropOnRow() {
    QTemporaryDir dir;
    QStandardItemModel model(3, 1);
    QTableView table;
    table.setModel(&model);
    table.resize(300, 200);
    table.show();
    QStringList paths;
    int row = -2;
    new voTableDropTarget(&table, [&](const QStringList& dropped, int at) {
      paths = dropped;
      row = at;
    });
    QMimeData data;
    // A name that is not UTF-8 keeps its bytes, as the file manager wrote them in the address.
    const QUrl latin1 = QUrl::fromEncoded("file://" + QFile::encodeName(dir.path()) + "/caf%E9.zip");
    data.setUrls({QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl("https://example.org/b"), latin1});
    const QPoint onSecondRow(5, table.rowViewportPosition(1) + 2);
    QDragEnterEvent enter(onSecondRow, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(onSecondRow, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(paths.size(), 2);
    QCOMPARE(paths[0], dir.filePath("a.txt"));
    QCOMPARE(native::toBytes(paths[1]), QFile::encodeName(dir.path()) + "/caf\xe9.zip");
    QCOMPARE(row, 1);
  }

  // While the table is being destroyed, its viewport still gets events; the drop target must
  // leave them alone then instead of working on the half-destroyed table.
  void leavesATableThatIsGoing() {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    int drops = 0;
    auto* table = new QTableView;
    QPointer<QWidget> viewport;
    new LateSender(table, [&] {
      if (!viewport) return;
      QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &enter);
      QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &drop);
    });
    // A viewport set now comes after the sender among the table's children, so it is still
    // there when the sender goes.
    table->setViewport(new QWidget);
    viewport = table->viewport();
    new voTableDropTarget(table, [&](const QStringList&, int) { ++drops; });
    delete table;
    QCOMPARE(drops, 0);
  }
};

QTEST_MAIN(TableDropTargetTest)
#include "table_drop_target_test.moc"
