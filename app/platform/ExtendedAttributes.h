#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// Extended attributes of the "user." namespace only, read and written on the item itself:
// a symbolic link is never followed. Values are bytes.
namespace xattrs {

// Nothing when the item has no user attributes or cannot be listed.
std::optional<QMap<QString, QByteArray>> read(const QString& path);

// Sets each attribute in turn; false at the first one that cannot be set (names outside the
// user namespace included), leaving the ones set before it in place.
bool write(const QString& path, const QMap<QString, QByteArray>& attributes);

// The same on an open file or folder.
bool write(int fd, const QMap<QString, QByteArray>& attributes);

}  // namespace xattrs
