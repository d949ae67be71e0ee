/*
 * A plain-text label that acts as a link: a mouse press runs the click action only while enabled.
 * Underline and cursor follow the enabled state and are refreshed at construction, when a new
 * action is set and on each enable change.
 */
#include "app/voTextField.h"

#include <QEvent>

voTextField::voTextField(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  applyLinkStyle();
}

void voTextField::setClickTarget(std::function<void()> action) {
  action_ = std::move(action);
  applyLinkStyle();
}

bool voTextField::event(QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return QLabel::event(event);
  event->accept();
  if (action_ && isEnabled()) action_();
  return true;
}

void voTextField::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) applyLinkStyle();
}

void voTextField::applyLinkStyle() {
  QFont linkFont = font();
  linkFont.setUnderline(isEnabled());
  setFont(linkFont);
  setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}
