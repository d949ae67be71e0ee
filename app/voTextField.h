#pragma once
#include <QLabel>

#include <functional>

// A clickable link label: underlined with a pointing-hand cursor while enabled, plain with the
// arrow cursor while disabled. A click on the enabled label runs its click action; the mouse
// press is never passed on.
class voTextField : public QLabel {
  Q_OBJECT
 public:
  explicit voTextField(QWidget* parent = nullptr);

  void setClickTarget(std::function<void()> action);

 protected:
  // Disabled widgets pass mouse presses on to their parent; a link label never does.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyLinkStyle();

  std::function<void()> action_;
};
