/*
 * Walks below a chosen root with folder descriptors. The parent folder is opened first, and only
 * the last component is then looked at, relative to that descriptor.
 */
#include "app/platform/BelowFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path_text.h"
#include "common/safe_fs.h"

namespace below {

FolderFd openFolder(const std::string& root, const std::string& relative) {
  return vortel::fs::open_folder_below(root, relative, false);
}

bool exists(const std::string& root, const std::string& relative) {
  const FolderFd parent = openFolder(root, parent_path(relative));
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW stats a final link itself, so a dangling link still counts as present.
  return parent.valid() && ::fstatat(parent.get(), last_path_component(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace below
