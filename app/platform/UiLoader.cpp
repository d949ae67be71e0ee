#include "app/platform/UiLoader.h"

#include <QFile>

#include "app/platform/Resources.h"
#include "app/voFileTable.h"
#include "app/voLevelIndicator.h"
#include "app/voTextField.h"

QWidget* UiLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  if (className == QLatin1String("voTextField")) {
    auto* field = new voTextField(parent);
    field->setObjectName(name);
    return field;
  }
  if (className == QLatin1String("voFileTable")) {
    auto* table = new voFileTable(parent);
    table->setObjectName(name);
    return table;
  }
  if (className == QLatin1String("voLevelIndicator")) {
    auto* indicator = new voLevelIndicator(parent);
    indicator->setObjectName(name);
    return indicator;
  }
  return QUiLoader::createWidget(className, parent, name);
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
    if (type.cast(child)) return child;
  }
  qFatal("Layout %s has no %s named %s", qPrintable(root->objectName()), type.className(), name);
  return nullptr;
}
