#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "common/safe_fs.h"

// What the tar and RAR engines share when they write one member to disk: where the extraction
// root lies, which link targets are allowed, and how links and copies are made without ever
// touching anything outside that root.
namespace vortel::extract {

// The extraction root and the member's folder depth below it.
// With `chosen_root` (the folder the user extracts into) the root is that folder, and the
// member's place is the destination's path below it; a destination not below it is placed in
// its own folder, at depth 0. Without it the root is guessed: the destination less the trailing
// components it shares with the member's listed path ("/a/b/c"). The guess is exact when the
// member keeps its whole path below the root (as the probe extracts); a caller that maps members
// elsewhere must give the root, or a folder that happens to share a name would be taken for it.
struct Placement {
  std::string root;
  std::string relative;  // the member's path below the root, "/"-joined
  int folder_depth = 0;  // real folders between the root and the member ("." and "" not counted)
};
Placement place_member(const std::string& destination, const std::string& listed_path,
                       const std::string& chosen_root = {});

// True when a symbolic link placed as described may point at `target`: relative, not empty, any
// ".." only at its start and no more of them than the link's folder is deep. Allowing ".." only
// as a leading climb from real folders keeps the target inside even through other links that
// passed the same test.
bool link_target_stays_inside(const Placement& placement, const std::string& target);

// A clean relative path below the root: not absolute, no ".." component ("." and empty ones are
// allowed, as tar writes them).
bool is_inside_relative(const std::string& path);

// Makes the placed member a symbolic link to `target` (already checked): a link under a
// temporary sibling name, given the modification time, then renamed over the member's name. The
// folders from the root down to the link must be real folders, not links.
bool create_symlink(const Placement& placement, const std::string& target, int64_t mtime, long mtime_nsec);

// Copies the regular file `relative` below `root` (an earlier member, already extracted) into
// `out`, never following a link on the way. Hard links and file references are extracted this way,
// as independent copies.
bool copy_extracted_file(const std::string& root, const std::string& relative, vortel::fs::AtomicFile& out);

// The regular files an extraction created, known by device and inode, which renaming and
// linking keep. Hard links may only point at these.
class CreatedFiles {
 public:
  void add(int fd);
  bool contains(dev_t device, ino_t inode) const;

 private:
  struct Key {
    dev_t device;
    ino_t inode;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device); }
  };
  std::unordered_set<Key, Hash> files_;
};

enum class HardLink { made, copy_instead, refused };
// Makes `destination` a hard link to the regular file `relative` below `root`, reached without
// following links, when `created` holds it; an existing destination is replaced by rename. A file
// the extraction did not create is refused; where no link can be made (another filesystem, too
// many links) the caller copies it instead.
HardLink link_extracted_file(const std::string& root, const std::string& relative, const CreatedFiles& created,
                             const std::string& destination);

// Gives an open file its modification time (seconds, nanoseconds); the access time is left as is.
bool set_mtime(int fd, int64_t mtime, long mtime_nsec);

// Creates the folder `destination` itself (its parent must exist); true when it is a real folder.
bool make_folder(const std::string& destination);

}  // namespace vortel::extract
