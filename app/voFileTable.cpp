#include "app/voFileTable.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QIcon>
#include <QTimer>

#include <algorithm>

#include "app/platform/DirectSave.h"
#include "app/voDragOutData.h"
#include "app/voFileTableModel.h"

void voFileTable::startDrag(Qt::DropActions) {
  if (!dragData) return;
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end());
  voDragOutData* data = rows.isEmpty() ? nullptr : dragData(rows);
  if (!data) return;
  // The drag lives on after exec() while the target fetches the data; Qt deletes it.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const QIcon icon = model()->index(rows.first(), voFileTableModel::kIcon).data(Qt::DecorationRole).value<QIcon>();
  if (!icon.isNull()) drag->setPixmap(icon.pixmap(32, 32));
  const QPointer<voDragOutData> guarded(data);
  voOwnDropRefusal refusal(data);
  if (!data->suggestedName().isEmpty()) {
    // The drag's source window is known once exec() has begun the drag; a target reads the
    // name only at the drop.
    QTimer::singleShot(0, data, [name = data->suggestedName()] { DirectSave::offerName(name); });
  }
  // No link: the copies it would point at are removed when the program quits. A move takes
  // only the temporary copy away.
  const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  if (!guarded) return;
  if (action != Qt::IgnoreAction) {
    guarded->dropped();
  } else {
    guarded->notDropped();
  }
}

voOwnDropRefusal::voOwnDropRefusal(const QMimeData* data) : data_(data) { qApp->installEventFilter(this); }

voOwnDropRefusal::~voOwnDropRefusal() { qApp->removeEventFilter(this); }

bool voOwnDropRefusal::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!data_ || drop->mimeData() != data_) return false;
      drop->setDropAction(Qt::IgnoreAction);
      drop->ignore();
      return true;
    }
    default:
      return false;
  }
}
