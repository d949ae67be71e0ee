/*
 * Keeps a process-wide table of widget makers by class name that the loader consults before Qt's
 * own classes, and loads layouts and finds named children, ending the program when one is missing.
 */
#include "app/platform/UiLoader.h"

#include <QFile>
#include <QHash>

#include "app/platform/Resources.h"

namespace {

QHash<QString, UiLoader::WidgetMaker>& widgetMakers() {
  static QHash<QString, UiLoader::WidgetMaker> makers;
  return makers;
}

}  // namespace

void UiLoader::registerWidgetClass(const QString& className, WidgetMaker make) {
  // A later registration of the same class name replaces the earlier maker.
  widgetMakers().insert(className, std::move(make));
}

QWidget* UiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  const auto maker = widgetMakers().constFind(className);
  if (maker == widgetMakers().constEnd()) return QUiLoader::createWidget(className, parent, name);
  // The maker receives only the parent, so the object name from the layout is set here.
  QWidget* widget = (*maker)(parent);
  widget->setObjectName(name);
  return widget;
}

QWidget* loadLayout(const QString& name, QWidget* parent) {
  const QString path = resourcePath(name + ".ui");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("Cannot open the layout %s", qPrintable(path));
  UiLoader loader;
  QWidget* root = loader.load(&file, parent);
  if (!root) qFatal("Cannot load the layout %s: %s", qPrintable(path), qPrintable(loader.errorString()));
  return root;
}

QObject* requireChild(QWidget* root, const QMetaObject& type, const char* name) {
  for (QObject* child : root->findChildren<QObject*>(QLatin1String(name))) {
    // Several children may share a name; the first one of the requested type is returned.
    if (type.cast(child)) return child;
  }
  qFatal("Layout %s has no %s named %s", qPrintable(root->objectName()), type.className(), name);
  return nullptr;
}
