#pragma once
#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QTableView>

#include <functional>

class voDragOutData;

// The main window's table. Rows dragged out of it go to other programs only: while its drag
// runs, every widget of this program refuses the drop.
// It adds no signals or properties and keeps the class name of the table it extends, under
// which the layouts' texts are translated.
class voFileTable : public QTableView {
 public:
  using QTableView::QTableView;

  // The data of a drag of the given rows (ascending), or none when they hold nothing to drag.
  std::function<voDragOutData*(const QList<int>& rows)> dragData;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
};

// Refuses, in every widget of the program, drags that carry `data`; for as long as it lives.
class voOwnDropRefusal : public QObject {
  Q_OBJECT
 public:
  explicit voOwnDropRefusal(const QMimeData* data);
  ~voOwnDropRefusal() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<const QMimeData> data_;
};
