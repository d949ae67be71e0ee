#include "app/platform/NativePath.h"

#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/utf.h"

namespace native {

QString fromBytes(QByteArrayView bytes) {
  // Most names are UTF-8: Qt's own decoder reads those fastest, with the same result.
  if (vortel::is_valid_utf8(std::string_view(bytes.data(), size_t(bytes.size())))) return QString::fromUtf8(bytes);
  const std::u16string text = vortel::file_name_to_utf16(std::string_view(bytes.data(), size_t(bytes.size())));
  // Taken as it is: a decoder would replace the lone surrogates that carry the bytes.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

QString fromUrl(const QUrl& url) {
  if (!url.isLocalFile()) return QString();
  // A file on another host is no local path.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return url.toLocalFile();
  // The percent escapes are undone to raw bytes before fromBytes, so bytes that are not UTF-8
  // survive.
  return fromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl toUrl(const QString& path) {
  // Slashes stay unescaped so that the address keeps its folders.
  return QUrl::fromEncoded("file://" + toBytes(path).toPercentEncoding("/"));
}

QByteArray toBytes(const QString& path) {
  // Any surrogate, paired or lone, takes the converter; text without one is plain UTF-8.
  const bool plain = std::none_of(path.cbegin(), path.cend(), [](QChar c) { return c.isSurrogate(); });
  if (plain) return path.toUtf8();
  const auto* units = reinterpret_cast<const char16_t*>(path.constData());
  const std::string bytes = vortel::utf16_to_file_name(std::u16string_view(units, size_t(path.size())));
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString shown(const QString& text) {
  QString result = text;
  // Only the escaped bytes change; all other characters, paired surrogates included, stay as they
  // are.
  for (QChar& c : result) {
    if (vortel::is_escaped_byte(c.unicode())) c = QChar::ReplacementCharacter;
  }
  return result;
}

QStringList argumentPaths(int argc, const char* const* argv) {
  QByteArray folder;
  QStringList paths;
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (argument.isEmpty()) continue;
    if (argument.startsWith('/')) {
      paths << QDir::cleanPath(fromBytes(argument));
      continue;
    }
    if (folder.isEmpty()) {
      // The current folder is read once, at the first relative argument, and as bytes from getcwd
      // when it answers.
      const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
      folder = current ? QByteArray(current.get()) : toBytes(QDir::currentPath());
    }
    // cleanPath works on the text, so "../x" given in "/home/u" gives "/home/x" without looking at
    // the disk.
    paths << QDir::cleanPath(fromBytes(folder + '/' + argument));
  }
  return paths;
}

QString canonicalPath(const QString& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(toBytes(path).constData(), nullptr),
                                                             &std::free);
  // realpath fails for a path that does not exist, which answers an empty string.
  return resolved ? fromBytes(resolved.get()) : QString();
}

}  // namespace native
