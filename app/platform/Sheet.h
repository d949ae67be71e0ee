#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

// When `dialog`, shown now on `parent`'s window, has finished, the keyboard goes back to the
// widget of that window that had it (the main window's table, say).
void returnFocusWhenFinished(QDialog* dialog, QWidget* parent);

// A window controller shown as a sheet: a window-modal dialog loaded once from the layout of
// its own name, attached to a parent window with open() and ended with done(1).
class Sheet {
 public:
  explicit Sheet(const QString& layoutName);
  virtual ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  QDialog* window() const { return dialog_; }
  bool showing() const { return showing_; }

 protected:
  // Nothing while showing; otherwise attaches to `parent` and shows without waiting.
  // Returns true when the sheet was shown by this call.
  bool beginSheet(QWidget* parent);
  void endSheet();

 private:
  QPointer<QDialog> dialog_;
  bool showing_ = false;
};
