#include "engines/vo_archive_handler.h"

#include <algorithm>

#include "common/secure.h"

namespace {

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

vo_archive_entry::vo_archive_entry(uint64_t index_, std::string path_, uint64_t size_, int64_t mtime_,
                                   bool is_folder_, bool is_encrypted_)
    : index(index_),
      size(size_),
      path(apply_path_rule(std::move(path_))),
      mtime(mtime_),
      is_folder(is_folder_),
      is_encrypted(is_encrypted_) {}

vo_archive_handler::~vo_archive_handler() { vortel::secure_wipe(password); }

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
  if (!loaded) return "File is not YET LOADED.";
  if (position >= entries.size()) return "Index out of range";
  return entries[position].path;
}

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
  if (a.is_folder != b.is_folder) return a.is_folder;
  return a.path.size() < b.path.size();
}

// Stable, so that equal paths (duplicates) keep their archive order.
void vo_archive_handler::sort_entries() { std::stable_sort(entries.begin(), entries.end(), entry_before); }

bool vo_archive_handler::find_folder_entry(const std::vector<vo_archive_entry>& list, const std::string& path) {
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
  return start == std::string::npos ? std::string() : entry_path.substr(start);
}

std::string entry_destination(const std::string& folder, const std::string& entry_path) {
  return folder + "/" + entry_relative_path(entry_path);
}

void vo_entry_list_builder::add(uint64_t index, const std::string& raw_path, uint64_t size, int64_t mtime,
                                bool is_folder, bool is_encrypted) {
  list_.emplace_back(index, raw_path, size, mtime, is_folder, is_encrypted);
  paths_.insert(list_.back().path);
  if (is_folder) folders_.insert(list_.back().path);
}

bool vo_entry_list_builder::add_with_implied_folder_slash(uint64_t index, const std::string& raw_path, uint64_t size,
                                                          int64_t mtime, bool is_folder, bool is_encrypted) {
  if (!is_folder) {
    const std::string parent = parent_path(raw_path);
    if (!parent.empty()) {
      const std::string folder = parent + "/";
      if (!folders_.count(folder)) add(vo_archive_entry::kImpliedIndex, folder, 0, 0, true, false);
    } else if (folders_.count(raw_path)) {
      return false;
    }
  }
  add(index, raw_path, size, mtime, is_folder, is_encrypted);
  return true;
}

bool vo_entry_list_builder::add_with_implied_folder_plain(uint64_t index, const std::string& raw_path, uint64_t size,
                                                          int64_t mtime, bool is_folder) {
  if (is_folder && folders_.count(raw_path)) return false;
  const std::string parent = parent_path(raw_path);
  if (!is_folder && !parent.empty() && !folders_.count(parent)) {
    add(vo_archive_entry::kImpliedIndex, parent, 0, 0, true, false);
  }
  if (paths_.count(raw_path)) return false;
  add(index, raw_path, size, mtime, is_folder, false);
  return true;
}
