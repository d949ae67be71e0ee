#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>

// The file system names files with bytes that need not be UTF-8. A path is kept as a QString
// that maps back to the very same bytes (each byte that is not UTF-8 as a lone surrogate), so
// that a name given on the command line or handed over reaches the engines unchanged. Only
// what is shown to the user replaces those bytes.
namespace native {

QString fromBytes(QByteArrayView bytes);
QByteArray toBytes(const QString& path);
inline std::string toStdString(const QString& path) { return toBytes(path).toStdString(); }

// The local file a file:// address names, with its bytes (QUrl::toLocalFile decodes them as
// UTF-8 and loses those that are not); empty for other addresses.
QString fromUrl(const QUrl& url);
// The file:// address of a local path, with its bytes (the inverse of fromUrl).
QUrl toUrl(const QString& path);

// The text as a window title, alert or sheet shows it: U+FFFD for each byte that is not UTF-8.
QString shown(const QString& text);

// The program's arguments after argv[0] as clean absolute paths; empty arguments are no paths.
QStringList argumentPaths(int argc, const char* const* argv);

// The path with every link resolved, empty when it does not exist.
QString canonicalPath(const QString& path);

}  // namespace native
