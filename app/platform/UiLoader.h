#pragma once
#include <QUiLoader>
#include <QWidget>

#include <functional>

// Loads the Designer layouts of the windows, with the widget classes of their own that the
// windows have registered (this layer knows none of them). GUI thread.
class UiLoader : public QUiLoader {
 public:
  using QUiLoader::QUiLoader;
  using WidgetMaker = std::function<QWidget*(QWidget* parent)>;
  // Layouts loaded from now on make `className` with `make`.
  static void registerWidgetClass(const QString& className, WidgetMaker make);
  template <class Widget>
  static void registerWidgetClass(const QString& className) {
    registerWidgetClass(className, [](QWidget* parent) -> QWidget* { return new Widget(parent); });
  }
  QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;
};

// Loads "<name>.ui" from the resources folder; a layout that cannot be loaded ends the
// program with a message, as the windows cannot work without it.
QWidget* loadLayout(const QString& name, QWidget* parent = nullptr);

// The child of `root` with that object name; a missing outlet ends the program with a message.
QObject* requireChild(QWidget* root, const QMetaObject& type, const char* name);

template <class T>
T* requireOutlet(QWidget* root, const char* name) {
  return static_cast<T*>(requireChild(root, T::staticMetaObject, name));
}
