#include "engines/vo_zip_archive_links.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/safe_fs.h"
#include "engines/engine_extract_support.h"

bool zip_link_target_stays_inside(const std::string& target, int depth) {
  // Counting levels is not enough: "x/.." climbs from wherever the link "x" leads, so the
  // shared rule allows ".." only as a leading climb.
  if (target.find('\0') != std::string::npos) return false;
  vortel::extract::Placement placement;
  placement.folder_depth = depth;
  return vortel::extract::link_target_stays_inside(placement, target);
}

bool zip_place_link(const std::string& target, const std::string& destination) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = vortel::fs::hidden_link_name(destination);
    if (temp.empty()) return false;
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
