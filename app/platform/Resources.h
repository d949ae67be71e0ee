#pragma once
#include <QString>

// The folder of the layouts and language files: $VORTEL_RESOURCES when set (tests), else
// "resources" beside the program (build tree), else ../share/vortel (installed).
QString resourcesFolder();
QString resourcePath(const QString& fileName);
