#include "engines/vo_zip_archive_links.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool zip_link_target_stays_inside(const std::string& target, int depth) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return false;
  int level = depth;
  size_t start = 0;
  while (start <= target.size()) {
    const size_t slash = target.find('/', start);
    const std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool zip_place_link(const std::string& target, const std::string& destination) {
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = folder + "." + base.substr(0, 200) + ".vortel-link-" + std::to_string(::getpid()) + "-" +
                             std::to_string(attempt);
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(temp.c_str(), destination.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
  }
  return false;
}
