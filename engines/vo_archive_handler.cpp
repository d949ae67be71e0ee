/*
 * Keeps the entry list an archive engine shows. Paths pass through apply_path_rule as each entry
 * is built, and a builder adds the folders that files imply. sort_entries orders the list with
 * folders first and shorter paths first, keeping archive order among equals. The base handler
 * answers positions into that list once it is loaded, and forwards progress to a delegate only
 * when one is set.
 */
#include "engines/vo_archive_handler.h"

#include <algorithm>
#include <utility>

#include "common/secure.h"

namespace {

// Each match collapses to one "-", so "a/../b" becomes "a-/b"; the search restarts at the front of
// the shortened string.
void replace_each_occurrence(std::string& text, const std::string& pattern) {
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern)) {
    text[at] = '-';
    text.erase(at + 1, pattern.size() - 1);
  }
}

}  // namespace

std::string apply_path_rule(std::string path) {
  replace_each_occurrence(path, "/..");
  replace_each_occurrence(path, "\\..");
  return path;
}

std::string listed_member_path(const std::string& path) {
  std::string listed = apply_path_rule(path);
  // "a/b" becomes "/a/b" and an empty path becomes "/"; a leading "/" is not doubled.
  return listed.empty() || listed.front() != '/' ? "/" + listed : listed;
}

vo_archive_entry::vo_archive_entry(uint64_t index_, std::string path_, uint64_t size_, int64_t mtime_,
                                   bool is_folder_, bool is_encrypted_)
    : index(index_),
      size(size_),
      path(apply_path_rule(std::move(path_))),
      mtime(mtime_),
      is_folder(is_folder_),
      is_encrypted(is_encrypted_) {}

vo_archive_handler::~vo_archive_handler() { vortel::secure_wipe(password); }

// Defaults for engines that override only part of the interface: open, close and extraction fail,
// and an archive counts as split.
bool vo_archive_handler::open(const std::string&) { return false; }
bool vo_archive_handler::close() { return false; }
void vo_archive_handler::load_entries() {}
bool vo_archive_handler::extract_to_file(uint64_t, const std::string&) { return false; }
bool vo_archive_handler::is_split_archive() { return true; }

const vo_archive_entry* vo_archive_handler::entry_at(uint64_t position) const {
  if (!loaded || position >= entries.size()) return nullptr;
  return &entries[position];
}

std::string vo_archive_handler::name_at(uint64_t position) const {
  // Out of turn, the answer is a message text rather than a path.
  if (!loaded) return "File is not YET LOADED.";
  if (position >= entries.size()) return "Index out of range";
  return entries[position].path;
}

// mtime_at through is_encrypted_at answer 0 or false for any position entry_at rejects.
int64_t vo_archive_handler::mtime_at(uint64_t position) const {
  const auto* e = entry_at(position);
  return e ? e->mtime : 0;
}
uint64_t vo_archive_handler::size_at(uint64_t position) const {
  const auto* e = entry_at(position);
  return e ? e->size : 0;
}
bool vo_archive_handler::is_folder_at(uint64_t position) const {
  const auto* e = entry_at(position);
  return e && e->is_folder;
}
uint64_t vo_archive_handler::index_at(uint64_t position) const {
  const auto* e = entry_at(position);
  return e ? e->index : 0;
}
bool vo_archive_handler::is_encrypted_at(uint64_t position) const {
  const auto* e = entry_at(position);
  return e && e->is_encrypted;
}

bool entry_before(const vo_archive_entry& a, const vo_archive_entry& b) {
  // Folders come before files; within each kind, shorter paths come first regardless of their
  // text.
  if (a.is_folder != b.is_folder) return a.is_folder;
  return a.path.size() < b.path.size();
}

namespace {

// Paths longer than this are sorted by comparison; below it, by counting.
constexpr size_t kCountedPathLength = 1 << 16;

// The position each entry takes in entry_before order, stable. Counting by kind and length
// needs one number per entry, where a merge sort would need a second list of entries.
std::vector<uint32_t> sorted_positions(const std::vector<vo_archive_entry>& list, size_t longest) {
  // Counts per path length, one table per kind. With a folder of length 3, a file of length 2 and
  // a folder of length 1, the starts become folders 0 at length 1 and 1 at length 3, and files 2
  // at length 2, so the positions are 1, 2 and 0.
  std::vector<uint32_t> folders(longest + 1, 0), files(longest + 1, 0);
  for (const vo_archive_entry& e : list) ++(e.is_folder ? folders : files)[e.path.size()];
  uint32_t next = 0;
  for (uint32_t& start : folders) next += std::exchange(start, next);
  for (uint32_t& start : files) next += std::exchange(start, next);
  std::vector<uint32_t> positions;
  positions.reserve(list.size());
  // Post-increment gives equal keys consecutive positions in list order, which keeps the sort
  // stable.
  for (const vo_archive_entry& e : list) positions.push_back((e.is_folder ? folders : files)[e.path.size()]++);
  return positions;
}

}  // namespace

// Stable, so that equal paths (duplicates) keep their archive order.
void vo_archive_handler::sort_entries() {
  size_t longest = 0;
  for (const vo_archive_entry& e : entries) longest = std::max(longest, e.path.size());
  // Long paths would make the count tables huge, and positions must fit in uint32_t; either case
  // falls back to stable_sort.
  if (longest > kCountedPathLength || entries.size() >= UINT32_MAX) {
    std::stable_sort(entries.begin(), entries.end(), entry_before);
    return;
  }
  std::vector<uint32_t> positions = sorted_positions(entries, longest);
  // Each entry is swapped straight into its place; the one displaced continues the cycle.
  for (uint32_t i = 0; i < positions.size(); ++i) {
    // Each swap puts one entry in its final place, so the whole pass does at most one swap per
    // entry.
    while (positions[i] != i) {
      const uint32_t to = positions[i];
      std::swap(entries[i], entries[to]);
      std::swap(positions[i], positions[to]);
    }
  }
}

bool vo_archive_handler::find_folder_entry(const std::vector<vo_archive_entry>& list, const std::string& path) {
  // A linear scan for an exact folder path; file entries with that path don't count.
  return std::any_of(list.begin(), list.end(),
                     [&](const vo_archive_entry& e) { return e.is_folder && e.path == path; });
}

bool vo_archive_handler::notify_progress(uint32_t kind, vo_archive_handler* engine, uint64_t index, uint64_t max,
                                         const std::string& text) {
  if (!has_delegate || delegate == nullptr) return true;
  return delegate->on_archive_handler_progress(kind, engine, index, max, text);
}

void vo_archive_handler::notify_part_missing(vo_archive_handler* engine, const std::string& text) {
  if (has_delegate && delegate != nullptr) delegate->on_archive_handler_part_missing(engine, text);
}

std::string entry_relative_path(const std::string& entry_path) {
  const size_t start = entry_path.find_first_not_of('/');
  // A path of only slashes, or an empty one, gives an empty relative path, so the destination is
  // the folder itself with a trailing "/".
  return start == std::string::npos ? std::string() : entry_path.substr(start);
}

std::string entry_destination(const std::string& folder, const std::string& entry_path) {
  return folder + "/" + entry_relative_path(entry_path);
}

// Leaves room for count/32 extra entries, such as implied folders: 3200 members reserve 3300.
void vo_entry_list_builder::reserve(uint64_t count) { list_.reserve(count + count / 32); }

void vo_entry_list_builder::add(uint64_t index, std::string raw_path, uint64_t size, int64_t mtime, bool is_folder,
                                bool is_encrypted) {
  list_.emplace_back(index, std::move(raw_path), size, mtime, is_folder, is_encrypted);
  if (is_folder) folders_.insert(list_.back().path);
}

bool vo_entry_list_builder::add_with_implied_folder_slash(uint64_t index, std::string raw_path, uint64_t size,
                                                          int64_t mtime, bool is_folder, bool is_encrypted) {
  if (!is_folder) {
    // parent_path and a "/" again: the text up to its last "/", when that is not the first byte.
    const size_t slash = raw_path.rfind('/');
    // For "a/b/c.txt", only "a/b/" is implied, under kImpliedIndex with size and time 0; "a/" is
    // not added here.
    if (slash != std::string::npos && slash > 0) {
      const std::string_view folder(raw_path.data(), slash + 1);
      if (!folders_.count(folder)) add(vo_archive_entry::kImpliedIndex, std::string(folder), 0, 0, true, false);
    } else if (folders_.count(raw_path)) {
      // A file without a folder part whose path is already a folder is dropped, and false tells
      // the caller.
      return false;
    }
  }
  add(index, std::move(raw_path), size, mtime, is_folder, is_encrypted);
  return true;
}

bool vo_entry_list_builder::add_with_implied_folder_plain(uint64_t index, const std::string& raw_path, uint64_t size,
                                                          int64_t mtime, bool is_folder) {
  // A folder listed twice is kept once; false reports the one dropped.
  if (is_folder && folders_.count(raw_path)) return false;
  const std::string parent = parent_path(raw_path);
  if (!is_folder && !parent.empty() && !folders_.count(parent)) {
    add(vo_archive_entry::kImpliedIndex, parent, 0, 0, true, false);
    // paths_ holds every path added here, so a later member with an implied folder's path is
    // dropped by the check below.
    paths_.insert(list_.back().path);
  }
  if (paths_.count(raw_path)) return false;
  add(index, raw_path, size, mtime, is_folder, false);
  paths_.insert(list_.back().path);
  return true;
}
