/*
 * Resolves resource files against one folder, chosen in order: the environment override as given,
 * the build tree's "resources" folder if it exists, else the installed path.
 */
#include "app/platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resourcesFolder() {
  const QString overridden = qEnvironmentVariable("VORTEL_RESOURCES");
  if (!overridden.isEmpty()) return overridden;
  const QDir programDir(QCoreApplication::applicationDirPath());
  const QString beside = programDir.filePath("resources");
  if (QFileInfo(beside).isDir()) return beside;
  // Returned without checking that it exists.
  return QDir::cleanPath(programDir.filePath("../share/vortel"));
}

QString resourcePath(const QString& fileName) { return QDir(resourcesFolder()).filePath(fileName); }
