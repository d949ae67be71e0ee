#include "app/platform/Sheet.h"

#include "app/platform/UiLoader.h"

Sheet::Sheet(const QString& layoutName) {
  QWidget* root = loadLayout(layoutName);
  dialog_ = qobject_cast<QDialog*>(root);
  if (!dialog_) qFatal("Layout %s is not a dialog", qPrintable(layoutName));
  dialog_->setWindowModality(Qt::WindowModal);
}

Sheet::~Sheet() { delete dialog_; }

bool Sheet::beginSheet(QWidget* parent) {
  if (showing_) return false;
  showing_ = true;
  QWidget* window = parent ? parent->window() : nullptr;
  if (dialog_->parentWidget() != window) dialog_->setParent(window, dialog_->windowFlags() | Qt::Dialog);
  dialog_->setWindowModality(Qt::WindowModal);
  dialog_->open();
  return true;
}

void Sheet::endSheet() {
  if (!showing_) return;
  showing_ = false;
  dialog_->done(1);
}
