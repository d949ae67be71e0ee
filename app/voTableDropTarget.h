#pragma once
#include <QAbstractItemView>
#include <QObject>
#include <QStringList>

#include <functional>

// Lets a table accept files dropped from file managers: `dropped` gets their local paths and
// the row under the drop, or the row count when the drop is below the rows. Drags that start
// in the table itself are not taken back.
class voTableDropTarget : public QObject {
 public:
  voTableDropTarget(QAbstractItemView* table, std::function<void(const QStringList&, int)> dropped);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractItemView* table_;
  std::function<void(const QStringList&, int)> dropped_;
};
