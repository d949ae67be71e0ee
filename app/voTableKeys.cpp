/*
 * Turns key presses on a file table into its three callbacks (open, go up, remove). Each matching
 * key is consumed so the table never sees it, and anything else goes on to the table as usual.
 */
#include "app/voTableKeys.h"

#include <QKeyEvent>

voTableKeys::voTableKeys(QAbstractItemView* table, std::function<void()> open, std::function<void()> up,
                         std::function<void()> remove)
    : QObject(table), open_(std::move(open)), up_(std::move(up)), remove_(std::move(remove)) {
  table->installEventFilter(this);
}

bool voTableKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Keys on the number pad carry KeypadModifier, so without masking it the pad's Enter would match
  // no case and fall through to the table.
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
    open_();
    return true;
  }
  if ((key->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) ||
      (key->key() == Qt::Key_Up && modifiers == Qt::AltModifier)) {
    up_();
    return true;
  }
  if (key->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
    remove_();
    return true;
  }
  return QObject::eventFilter(watched, event);
}
