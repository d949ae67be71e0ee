#pragma once
#include <string>

#include "common/unique_fd.h"

// Items below a folder the user chose, reached one component at a time from that folder and
// never through a symbolic link, so that links left by an earlier extraction lead nowhere.
namespace below {

// An open folder descriptor, closed when the object goes.
using FolderFd = vortel::fs::UniqueFd;

// The folder `relative` ("/"-separated, "" for `root` itself) below `root`; invalid when a
// component is missing, "..", or anything but a real folder.
FolderFd openFolder(const std::string& root, const std::string& relative);

// Whether anything, a dangling link included, is at `relative` below `root`. False when a
// folder on the way is missing or is a link.
bool exists(const std::string& root, const std::string& relative);

}  // namespace below
