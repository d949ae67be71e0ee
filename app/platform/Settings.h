#pragma once
#include <QString>
#include <QVariant>

// The settings store: an INI file under the XDG config folder. Every write is synced at once.
namespace settings {

QVariant value(const QString& key);  // invalid when absent
void setValue(const QString& key, const QVariant& value);

// Our own readings of a stored value, independent of how it was written: "true", "yes" and
// non-zero numbers are true; anything else, "false" and "no" included, is false.
bool readBool(const QVariant& value);
int readInt(const QVariant& value);

}  // namespace settings
