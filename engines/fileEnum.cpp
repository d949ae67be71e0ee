#include "engines/fileEnum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/unique_fd.h"

namespace {

std::string collapse_double_slashes(std::string path) {
  for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at)) path.erase(at, 1);
  return path;
}

}  // namespace

// An explicit stack instead of recursion: the depth of a folder tree is not ours to choose.
// Pending folders are kept as paths, not open descriptors, so a wide tree cannot run out of them.
void fileEnum::enumAtPath(const std::string& root, std::vector<fileEntry>& result,
                          std::vector<std::string>* leftOut, std::vector<std::string>* folders) {
  const vortel::fs::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    vortel::fs::UniqueFd fd(folder.empty() ? ::dup(root_fd.get())
                                           : ::openat(root_fd.get(), folder.c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) continue;
    // The stream owns the descriptor once it is made, and closes it with itself.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd.get()), ::closedir);
    if (!stream) continue;
    DIR* dir = stream.get();
    fd.release();
    std::vector<std::string> subfolders;
    while (const dirent* item = ::readdir(dir)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string relative = folder.empty() ? name : folder + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        subfolders.push_back(relative);
        if (folders != nullptr) folders->push_back(collapse_double_slashes(root + "/" + relative));
      } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        result.emplace_back(collapse_double_slashes(root + "/" + relative), static_cast<int64_t>(st.st_size));
      } else if (leftOut != nullptr) {
        leftOut->push_back(collapse_double_slashes(root + "/" + relative));
      }
    }
    // Reversed so that folders are visited in the order they were read.
    stack.insert(stack.end(), subfolders.rbegin(), subfolders.rend());
  }
}
