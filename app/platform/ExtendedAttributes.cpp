/*
 * Reads and writes user-namespace extended attributes with the l- and f- variants of the xattr
 * calls, so a link is handled itself and never its target. Reading sizes the name list, walks its
 * NUL-separated names and fetches each user value the same size-then-read way. Both write forms go
 * through one loop that refuses other namespaces and logs the first failure.
 */
#include "app/platform/ExtendedAttributes.h"

#include <sys/xattr.h>

#include <QDebug>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/platform/NativePath.h"
#include "common/errno_text.h"

namespace xattrs {
namespace {

constexpr const char kUserPrefix[] = "user.";

// Only the prefix is compared, so "user." with nothing after it also passes.
bool isUserName(const char* name) { return std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) == 0; }

// The value of one attribute, or nothing when it vanished or changed size between the calls.
std::optional<QByteArray> readValue(const QByteArray& file, const char* name) {
  const ssize_t size = lgetxattr(file.constData(), name, nullptr, 0);
  if (size < 0) return std::nullopt;
  QByteArray value(size, '\0');
  const ssize_t read = lgetxattr(file.constData(), name, value.data(), value.size());
  if (read < 0) return std::nullopt;
  // A value that shrank between the calls is cut to what was read. One that grew makes the second
  // call fail with ERANGE, and it is then left out.
  value.truncate(read);
  return value;
}

}  // namespace

std::optional<QMap<QString, QByteArray>> read(const QString& path) {
  const QByteArray file = native::toBytes(path);
  const ssize_t size = llistxattr(file.constData(), nullptr, 0);
  // Zero means the item has no attributes at all, and it gives nothing, the same as an error.
  if (size <= 0) return std::nullopt;
  std::vector<char> names(size);
  const ssize_t listed = llistxattr(file.constData(), names.data(), names.size());
  if (listed <= 0) return std::nullopt;
  QMap<QString, QByteArray> attributes;
  for (ssize_t at = 0; at < listed;) {
    const char* name = names.data() + at;
    // strnlen is bounded by what is left, so a list without a final NUL cannot run past the
    // buffer. For example, with 11 bytes "user.a\0user", the second name gets length 4 and `at`
    // becomes 12, past 11, so that name is skipped.
    const size_t length = strnlen(name, listed - at);
    at += length + 1;
    if (length == 0 || !isUserName(name) || at > listed) continue;
    if (auto value = readValue(file, name)) attributes.insert(QString::fromUtf8(name, length), *value);
  }
  if (attributes.isEmpty()) return std::nullopt;
  return attributes;
}

namespace {

// Sets each attribute through `set` (0 or an errno value); false at the first failure.
template <class Setter>
bool writeEach(const QMap<QString, QByteArray>& attributes, Setter set) {
  for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
    const QByteArray name = it.key().toUtf8();
    // A name outside the user namespace is reported as ENOTSUP without calling `set`, so it stops
    // the loop like a failed call.
    const int error = isUserName(name.constData()) ? set(name, it.value()) : ENOTSUP;
    if (error != 0) {
      qWarning().noquote()
          << QString("Failed to set attribute %1: %2").arg(it.key(), QString::fromStdString(vortel::errno_english(error)));
      return false;
    }
  }
  return true;
}

}  // namespace

bool write(const QString& path, const QMap<QString, QByteArray>& attributes) {
  const QByteArray file = native::toBytes(path);
  return writeEach(attributes, [&file](const QByteArray& name, const QByteArray& value) {
    return lsetxattr(file.constData(), name.constData(), value.constData(), value.size(), 0) == 0 ? 0 : errno;
  });
}

bool write(int fd, const QMap<QString, QByteArray>& attributes) {
  return writeEach(attributes, [fd](const QByteArray& name, const QByteArray& value) {
    return fsetxattr(fd, name.constData(), value.constData(), value.size(), 0) == 0 ? 0 : errno;
  });
}

}  // namespace xattrs
