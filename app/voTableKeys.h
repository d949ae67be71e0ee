#pragma once
#include <QAbstractItemView>
#include <QObject>

#include <functional>

// The keys of a file table as file managers have them: Return and Enter open the selected row,
// Backspace and Alt+Up go to the parent folder, Delete removes the selected rows.
class voTableKeys : public QObject {
  Q_OBJECT
 public:
  voTableKeys(QAbstractItemView* table, std::function<void()> open, std::function<void()> up,
              std::function<void()> remove);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> open_;
  std::function<void()> up_;
  std::function<void()> remove_;
};
