/*
 * Reads a file's device, inode, size and modification time, by descriptor or by path; a failed
 * fstat or stat gives no identity.
 */
#include "common/archive_identity.h"

#include <sys/stat.h>

namespace vortel::archive_file {

namespace {

Identity from_stat(const struct stat& st) {
  // Seconds and nanoseconds become one count, so two writes within one second still differ.
  return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::optional<Identity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::optional<Identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

}  // namespace vortel::archive_file
