#pragma once
#include <QWidget>

// A continuous level bar painted by ourselves: filled from the left up to the value, green in
// its normal look, amber once the value reaches the warning value and red once it reaches the
// critical value. A range of zero or less shows an empty bar in the normal look.
class voLevelIndicator : public QWidget {
  Q_OBJECT
 public:
  enum class Look { Normal, Warning, Critical };

  explicit voLevelIndicator(QWidget* parent = nullptr);

  void setMinValue(double value);
  void setMaxValue(double value);
  void setDoubleValue(double value);
  void setWarningValue(double value);
  void setCriticalValue(double value);

  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  double doubleValue() const { return value_; }
  double warningValue() const { return warning_; }
  double criticalValue() const { return critical_; }

  Look look() const;
  // The part of the bar that is filled, 0 to 1.
  double filledFraction() const;
  static QColor colorOf(Look look);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setAndRepaint(double& field, double value);

  double min_ = 0, max_ = 0, value_ = 0, warning_ = 0, critical_ = 0;
};
