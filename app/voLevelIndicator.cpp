/*
 * Stores the five values of the bar and repaints only when one of them changes. From these values
 * it derives the filled fraction and the look that paintEvent draws. The setters may be called in
 * any order; until the maximum exceeds the minimum the bar stays empty and normal.
 */
#include "app/voLevelIndicator.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

voLevelIndicator::voLevelIndicator(QWidget* parent) : QWidget(parent) {
  // The width follows the layout, while the height stays at the size hint.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void voLevelIndicator::setAndRepaint(double& field, double value) {
  // The comparison is exact, so setting an equal value again skips the repaint.
  if (field == value) return;
  field = value;
  update();
}

void voLevelIndicator::setMinValue(double value) { setAndRepaint(min_, value); }
void voLevelIndicator::setMaxValue(double value) { setAndRepaint(max_, value); }
void voLevelIndicator::setDoubleValue(double value) { setAndRepaint(value_, value); }
void voLevelIndicator::setWarningValue(double value) { setAndRepaint(warning_, value); }
void voLevelIndicator::setCriticalValue(double value) { setAndRepaint(critical_, value); }

voLevelIndicator::Look voLevelIndicator::look() const {
  // An empty range has no meaningful level; comparing against its zero thresholds would
  // paint an empty bar red.
  if (!(max_ > min_)) return Look::Normal;
  // Critical is checked before warning, so a value past both thresholds is red.
  if (value_ >= critical_) return Look::Critical;
  if (value_ >= warning_) return Look::Warning;
  return Look::Normal;
}

double voLevelIndicator::filledFraction() const {
  if (!(max_ > min_)) return 0;
  // Value 30 in the range 20 to 70 gives 10/50 = 0.2. Values outside the range clamp to 0 or 1,
  // and a NaN result gives 0.
  const double fraction = (value_ - min_) / (max_ - min_);
  return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
}

QColor voLevelIndicator::colorOf(Look look) {
  switch (look) {
    case Look::Warning:
      return QColor(0xE6, 0xA1, 0x17);
    case Look::Critical:
      return QColor(0xD9, 0x36, 0x2B);
    case Look::Normal:
      break;
  }
  return QColor(0x3D, 0xA5, 0x3D);
}

QSize voLevelIndicator::sizeHint() const { return {160, 14}; }

QSize voLevelIndicator::minimumSizeHint() const { return {40, 10}; }

void voLevelIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset makes the 1-pixel outline land on whole pixels. Limiting the radius to
  // half the height keeps short bars from over-rounding.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = std::min(3.0, frame.height() / 2);
  QPainterPath outline;
  outline.addRoundedRect(frame, radius, radius);

  painter.fillPath(outline, palette().color(QPalette::Base));
  const double fraction = filledFraction();
  if (fraction > 0) {
    painter.save();
    // Clipping to the rounded outline rounds the fill's left corners, and its right corners as
    // well when the bar is full.
    painter.setClipPath(outline);
    QRectF filled = frame;
    filled.setWidth(frame.width() * fraction);
    painter.fillRect(filled, colorOf(look()));
    painter.restore();
  }
  // The outline is drawn last so that the fill never covers it.
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(outline);
}
