/*
 * Builds a message by walking the format once and copying text, placeholder arguments and chosen
 * plural forms.
 */
#include "app/MessageFormat.h"

#include <array>

QString formatMessage(const QString& format, const QStringList& arguments) {
  static const std::array<QString, 4> kPlaceholders = {"%@", "%lu", "%i", "%d"};
  QString result;
  qsizetype next = 0;
  for (qsizetype at = 0; at < format.size();) {
    if (format[at] == '{') {
      const qsizetype close = format.indexOf('}', at);
      const qsizetype bar = format.indexOf('|', at);
      // Without a '|' inside the braces, the '{' is copied as plain text.
      if (close > 0 && bar > at && bar < close) {
        // Only a count of exactly one takes the singular, in English and German alike.
        const bool one = next > 0 && next <= arguments.size() && arguments[next - 1] == QLatin1String("1");
        result.append(one ? format.mid(at + 1, bar - at - 1) : format.mid(bar + 1, close - bar - 1));
        at = close + 1;
        continue;
      }
    }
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
      // No placeholder is the start of another, so at most one matches; "%x" is copied as text.
      if (format.mid(at, placeholder.size()) == placeholder) length = placeholder.size();
    }
    if (length == 0) {
      result.append(format[at++]);
      continue;
    }
    if (next < arguments.size()) result.append(arguments[next]);
    // Counted even without an argument, so a later "{a|b}" takes its second form.
    ++next;
    at += length;
  }
  return result;
}
