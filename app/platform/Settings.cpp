/*
 * Reads and writes the user's INI settings through a fresh QSettings object for each call, syncing
 * every write to disk at once, and reads stored values leniently as booleans or integers.
 */
#include "app/platform/Settings.h"

#include <QSettings>

#include <climits>

namespace settings {
namespace {

// A fresh object per call: QSettings objects are not shared between threads.
QSettings store() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "vortel", "vortel"); }

}  // namespace

QVariant value(const QString& key) { return store().value(key); }

void setValue(const QString& key, const QVariant& value) {
  QSettings settings = store();
  settings.setValue(key, value);
  settings.sync();
}

bool readBool(const QVariant& value) {
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("yes")) return true;
  bool isNumber = false;
  // Numeric text is true when it is not zero: "0.0" is false and "2" is true.
  const double number = text.toDouble(&isNumber);
  return isNumber && number != 0;
}

int readInt(const QVariant& value) {
  const QString text = value.toString().trimmed();
  bool ok = false;
  const int integer = text.toInt(&ok);
  if (ok) return integer;
  const double number = text.toDouble(&ok);
  // Decimal text within int range is truncated toward zero, so "2.7" gives 2; out-of-range or
  // other text falls back to the boolean reading, so "1e10" or "yes" gives 1.
  if (ok && number >= INT_MIN && number <= INT_MAX) return static_cast<int>(number);
  return readBool(value) ? 1 : 0;
}

}  // namespace settings
