#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// What tells the archive file that was read from another one put under its name later (or the
// same file written over): engines that open their archive again by name for each extraction,
// and the ZIP editor before it replaces the archive, compare it, so that they never pass off or
// overwrite another file as the one they read.
namespace vortel::archive_file {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd);
std::optional<Identity> identity_of(const std::string& path);

}  // namespace vortel::archive_file
