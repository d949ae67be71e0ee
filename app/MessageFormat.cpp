#include "app/MessageFormat.h"

#include <array>

QString formatMessage(const QString& format, const QStringList& arguments) {
  static const std::array<QString, 4> kPlaceholders = {"%@", "%lu", "%i", "%d"};
  QString result;
  qsizetype next = 0;
  for (qsizetype at = 0; at < format.size();) {
    if (format[at] != '%') {
      result.append(format[at++]);
      continue;
    }
    if (format.mid(at, 2) == QLatin1String("%%")) {
      result.append('%');
      at += 2;
      continue;
    }
    qsizetype length = 0;
    for (const QString& placeholder : kPlaceholders) {
      if (format.mid(at, placeholder.size()) == placeholder) length = placeholder.size();
    }
    if (length == 0) {
      result.append(format[at++]);
      continue;
    }
    if (next < arguments.size()) result.append(arguments[next]);
    ++next;
    at += length;
  }
  return result;
}
