/*
 * Shows a dialog loaded from a layout window-modally over a parent window, and gives the keyboard
 * back to the widget that had it once the dialog finishes.
 */
#include "app/platform/Sheet.h"

#include "app/platform/UiLoader.h"

Sheet::Sheet(const QString& layoutName) {
  QWidget* root = loadLayout(layoutName);
  dialog_ = qobject_cast<QDialog*>(root);
  if (!dialog_) qFatal("Layout %s is not a dialog", qPrintable(layoutName));
  dialog_->setWindowModality(Qt::WindowModal);
}

Sheet::~Sheet() { delete dialog_; }

void returnFocusWhenFinished(QDialog* dialog, QWidget* parent) {
  QWidget* window = parent ? parent->window() : nullptr;
  QWidget* focused = window ? window->focusWidget() : nullptr;
  if (!focused) return;
  // The window too: without a window manager nobody gives it back the keyboard.
  QObject::connect(
      dialog, &QDialog::finished, focused,
      [focused] {
        // The widget may have been hidden meanwhile; as the context object it also ends the
        // connection if it is destroyed first.
        if (!focused->isVisible()) return;
        focused->activateWindow();
        focused->setFocus(Qt::OtherFocusReason);
      },
      Qt::SingleShotConnection);
}

bool Sheet::beginSheet(QWidget* parent) {
  // A second begin while the sheet is shown is refused, so the dialog is neither re-parented nor
  // opened twice.
  if (showing_) return false;
  showing_ = true;
  QWidget* window = parent ? parent->window() : nullptr;
  // setParent replaces the window flags, so the current ones are passed again with Qt::Dialog to
  // keep it a dialog window.
  if (dialog_->parentWidget() != window) dialog_->setParent(window, dialog_->windowFlags() | Qt::Dialog);
  dialog_->setWindowModality(Qt::WindowModal);
  returnFocusWhenFinished(dialog_, window);
  dialog_->open();
  return true;
}

void Sheet::endSheet() {
  if (!showing_) return;
  showing_ = false;
  // done() emits finished, which runs the focus return set up in beginSheet.
  dialog_->done(1);
}
