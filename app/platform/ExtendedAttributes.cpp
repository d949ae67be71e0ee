#include "app/platform/ExtendedAttributes.h"

#include <sys/xattr.h>

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

namespace xattrs {
namespace {

constexpr const char kUserPrefix[] = "user.";

bool isUserName(const char* name) { return std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) == 0; }

// The value of one attribute, or nothing when it vanished or changed size between the calls.
std::optional<QByteArray> readValue(const QByteArray& file, const char* name) {
  const ssize_t size = lgetxattr(file.constData(), name, nullptr, 0);
  if (size < 0) return std::nullopt;
  QByteArray value(size, '\0');
  const ssize_t read = lgetxattr(file.constData(), name, value.data(), value.size());
  if (read < 0) return std::nullopt;
  value.truncate(read);
  return value;
}

}  // namespace

std::optional<QMap<QString, QByteArray>> read(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  const ssize_t size = llistxattr(file.constData(), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::vector<char> names(size);
  const ssize_t listed = llistxattr(file.constData(), names.data(), names.size());
  if (listed <= 0) return std::nullopt;
  QMap<QString, QByteArray> attributes;
  for (ssize_t at = 0; at < listed;) {
    const char* name = names.data() + at;
    const size_t length = strnlen(name, listed - at);
    at += length + 1;
    if (length == 0 || !isUserName(name) || at > listed) continue;
    if (auto value = readValue(file, name)) attributes.insert(QString::fromUtf8(name, length), *value);
  }
  if (attributes.isEmpty()) return std::nullopt;
  return attributes;
}

bool write(const QString& path, const QMap<QString, QByteArray>& attributes) {
  const QByteArray file = QFile::encodeName(path);
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
    const QByteArray name = it.key().toUtf8();
    int error = 0;
    if (!isUserName(name.constData())) {
      error = ENOTSUP;
    } else if (lsetxattr(file.constData(), name.constData(), it.value().constData(), it.value().size(), 0) != 0) {
      error = errno;
    }
    if (error != 0) {
      qWarning().noquote()
          << QString("Failed to set attribute %1: %2").arg(it.key(), QString::fromLocal8Bit(strerror(error)));
      return false;
    }
  }
  return true;
}

}  // namespace xattrs
