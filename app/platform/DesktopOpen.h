#pragma once
#include <QObject>
#include <QString>

#include <functional>

// Opens a file with the desktop's application for its type (xdg-open). Returns at once;
// `failed` runs on the GUI thread, unless `context` has gone, when the opener could not be
// started or ended with a failure (no application for the type, or one that could not open it).
// The application keeps running when this program ends.
void openWithDesktop(const QString& path, QObject* context, std::function<void()> failed);
