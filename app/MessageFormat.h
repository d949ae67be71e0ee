#pragma once
#include <QString>
#include <QStringList>

// Fills a message text in the printf style the message keys use: each "%@", "%lu", "%i" or
// "%d" takes the next argument in turn, "%%" is a percent sign. Missing arguments leave the
// placeholder empty; an argument's own "%" is never read as a placeholder.
QString formatMessage(const QString& format, const QStringList& arguments);
