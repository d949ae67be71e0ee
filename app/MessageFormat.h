#pragma once
#include <QString>
#include <QStringList>

// Fills a message text in the printf style the message keys use: each "%@", "%lu", "%i" or
// "%d" takes the next argument in turn, "%%" is a percent sign. Missing arguments leave the
// placeholder empty; an argument's own "%" is never read as a placeholder. "{file|files}"
// takes its first form when the argument of the placeholder before it is "1", else its second.
QString formatMessage(const QString& format, const QStringList& arguments);
