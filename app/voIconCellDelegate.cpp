/*
 * Paints the icon column of a file table. The style draws the cell without its decoration or focus
 * state. The row's icon is then painted right-aligned and vertically centred, kRightMargin pixels
 * in from the right edge, in the icon mode that matches the cell's state.
 */
#include "app/voIconCellDelegate.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kRightMargin = 2;

}  // namespace

void voIconCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QIcon icon = cell.icon;
  // The style draws the background and selection only; the icon follows at the right.
  cell.icon = QIcon();
  cell.features &= ~QStyleOptionViewItem::HasDecoration;
  cell.state &= ~QStyle::State_HasFocus;
  const QWidget* widget = cell.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
  // Rows without an icon still get their background and selection.
  if (icon.isNull()) return;

  const QRect area = cell.rect.adjusted(0, 0, -kRightMargin, 0);
  const QRect target = QStyle::alignedRect(cell.direction, Qt::AlignRight | Qt::AlignVCenter, cell.decorationSize, area);
  QIcon::Mode mode = QIcon::Normal;
  // Disabled takes precedence over selected, so a selected but disabled row shows the disabled
  // icon.
  if (!(cell.state & QStyle::State_Enabled)) {
    mode = QIcon::Disabled;
  } else if (cell.state & QStyle::State_Selected) {
    mode = QIcon::Selected;
  }
  icon.paint(painter, target, Qt::AlignCenter, mode, QIcon::Off);
}
