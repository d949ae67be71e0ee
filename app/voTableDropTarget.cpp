#include "app/voTableDropTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/platform/NativePath.h"

namespace {

QStringList localPaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << native::fromUrl(url);
  }
  return paths;
}

}  // namespace

voTableDropTarget::voTableDropTarget(QAbstractItemView* table, std::function<void(const QStringList&, int)> dropped)
    : QObject(table), table_(table), dropped_(std::move(dropped)) {
  table->setAcceptDrops(true);
  table->viewport()->setAcceptDrops(true);
  table->viewport()->installEventFilter(this);
}

bool voTableDropTarget::eventFilter(QObject* watched, QEvent* event) {
  // The table's destructor ends before its viewport goes, and the viewport still gets events
  // then: from that moment the table must not be touched, so the filter takes itself off. The
  // table's type, asked through the viewport's parent, is only a plain widget by then.
  if (!qobject_cast<QAbstractItemView*>(watched->parent())) {
    watched->removeEventFilter(this);
    return false;
  }
  const QEvent::Type type = event->type();
  if (watched != table_->viewport() ||
      (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)) {
    return QObject::eventFilter(watched, event);
  }
  auto* drop = static_cast<QDropEvent*>(event);
  if (drop->source() == table_ || localPaths(drop->mimeData()).isEmpty()) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    const int row = table_->indexAt(drop->position().toPoint()).row();
    const int rows = table_->model() ? table_->model()->rowCount() : 0;
    dropped_(localPaths(drop->mimeData()), row < 0 ? rows : row);
  }
  return true;
}
