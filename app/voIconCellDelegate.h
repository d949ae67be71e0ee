#pragma once
#include <QStyledItemDelegate>

// Paints the icon column of a file table: the type's icon right-aligned in its cell, next to
// the name, and no focus frame, which would only outline the empty text area beside the icon.
class voIconCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
