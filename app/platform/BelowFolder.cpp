#include "app/platform/BelowFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "engines/vo_archive_handler.h"

namespace below {

FolderFd::~FolderFd() {
  if (fd_ >= 0) ::close(fd_);
}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FolderFd::release() { return std::exchange(fd_, -1); }

FolderFd openFolder(const std::string& root, const std::string& relative) {
  FolderFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  while (folder.valid() && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return FolderFd();
    folder = FolderFd(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

bool exists(const std::string& root, const std::string& relative) {
  const FolderFd parent = openFolder(root, parent_path(relative));
  struct stat st {};
  return parent.valid() && ::fstatat(parent.get(), last_path_component(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace below
