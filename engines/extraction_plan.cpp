#include "engines/extraction_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "common/safe_fs.h"
#include "engines/failure_reasons.h"

namespace {

bool below(const std::string& path, const std::string& folder) {
  return folder == "/" || (path.size() > folder.size() && path[folder.size()] == '/' &&
                           path.compare(0, folder.size(), folder) == 0);
}

// A path below the chosen folder: without the leading base, or whole when it is not below it.
std::string relative_to(const std::string& path, const std::string& base) {
  const std::string kept = base != "/" && below(path, base) ? path.substr(base.size()) : path;
  const size_t start = kept.find_first_not_of('/');
  return start == std::string::npos ? std::string() : kept.substr(start);
}

std::string joined(const std::string& folder, const std::string& relative) {
  return (folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder) + "/" + relative;
}

// Every folder the run makes below the chosen one, in the order made, so that what a failed or
// cancelled item leaves empty can be taken away again. Folders are made one component at a time
// and never through a link.
class FolderMaker {
 public:
  explicit FolderMaker(std::string root) : root_(std::move(root)) {}
  FolderMaker(const FolderMaker&) = delete;
  FolderMaker& operator=(const FolderMaker&) = delete;

  // Whether anything, a dangling link included, is at `relative`, reached without following a
  // link. Members come folder by folder, so the last folder looked into stays open: walking to it
  // again for every member cost more than extracting small members.
  bool exists(const std::string& relative) {
    const std::string parent = parent_path(relative);
    // In a folder this run made, only what this run put there can be in the way.
    if (made_here_.count(parent)) return written_.count(relative) || known_.count(relative);
    if (!open_folder_.valid() || parent != open_path_) {
      open_folder_ = vortel::fs::open_folder_below(root_, parent, false);
      if (!open_folder_.valid()) return false;
      open_path_ = parent;
    }
    struct stat st {};
    return ::fstatat(open_folder_.get(), last_path_component(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // Makes `relative` and its missing parents; false with errno's reason in `failure`.
  bool make(const std::string& relative, vo_failure& failure) {
    if (relative.empty() || known_.count(relative)) return true;
    const vortel::fs::UniqueFd dir =
        vortel::fs::open_folder_below(root_, relative, true, [this](const std::string& made) {
          made_.push_back(made);
          made_here_.insert(made);
        });
    if (!dir.valid()) {
      // A link or a file in the way of a folder is no folder.
      failure = {vo_failure_kind::io, vortel::reason::from_errno(errno == ELOOP ? ENOTDIR : errno)};
      return false;
    }
    for (std::string known = relative; !known.empty() && known_.insert(known).second;) known = parent_path(known);
    return true;
  }

  size_t mark() const { return made_.size(); }

  void written(const std::string& relative) { written_.insert(relative); }

  // Removes the folders made since `mark` that are empty, the deepest first.
  void remove_empty_since(size_t mark) {
    if (made_.size() > mark) open_folder_.reset();
    while (made_.size() > mark) {
      const std::string relative = made_.back();
      made_.pop_back();
      known_.erase(relative);
      made_here_.erase(relative);
      const vortel::fs::UniqueFd parent = vortel::fs::open_folder_below(root_, parent_path(relative), false);
      if (parent.valid()) ::unlinkat(parent.get(), last_path_component(relative).c_str(), AT_REMOVEDIR);
    }
  }

 private:
  std::string root_;
  std::vector<std::string> made_;
  std::unordered_set<std::string> known_;      // real folders, made or found
  std::unordered_set<std::string> made_here_;  // the folders of `made_`
  std::unordered_set<std::string> written_;    // files this run extracted
  vortel::fs::UniqueFd open_folder_;  // the folder `exists` looked into last
  std::string open_path_;
};

// One item; false with the reason in `failure`.
bool extract_item(vo_archive_handler& engine, const vo_extraction_item& item, const std::string& folder,
                  vo_extraction_prompts& prompts, FolderMaker& folders, vo_failure& failure) {
  if (!vortel::fs::is_safe_relative_path(item.relative)) {
    failure = {vo_failure_kind::unsafe, vortel::reason::kPathOutside};
    return false;
  }
  if (item.is_folder) return folders.make(item.relative, failure);
  const std::string destination = joined(folder, item.relative);
  // The existing file stays until the engine renames the complete new one over it, so a failed
  // extraction never loses it; an existing folder stays in any case.
  if (folders.exists(item.relative) && !prompts.on_exists(item, destination)) return true;
  const size_t mark = folders.mark();
  if (!folders.make(parent_path(item.relative), failure)) {
    folders.remove_empty_since(mark);
    return false;
  }
  if (item.index == vo_archive_entry::kImpliedIndex) {
    failure = {vo_failure_kind::damaged, vortel::reason::kNoSuchMember};
  } else if (engine.extract_to_file(item.index, destination)) {
    folders.written(item.relative);
    return true;
  } else {
    failure = engine.last_failure;
  }
  folders.remove_empty_since(mark);
  return false;
}

}  // namespace

std::string tree_path(const std::string& entry_path) {
  std::string path;
  size_t start = 0;
  while (start < entry_path.size()) {
    const size_t slash = std::min(entry_path.find('/', start), entry_path.size());
    const size_t length = slash - start;
    if (length > 0 && !(length == 1 && entry_path[start] == '.')) path.append("/").append(entry_path, start, length);
    start = slash + 1;
  }
  return path.empty() ? "/" : path;
}

vo_extraction_plan make_extraction_plan(const std::vector<vo_archive_entry>& entries,
                                        const std::vector<std::string>& names, const std::string& base) {
  // The files as the tree holds them (the last of equal paths wins), and the folders the
  // archive lists.
  std::unordered_map<std::string, const vo_archive_entry*> files;
  std::vector<std::string> file_order;
  std::unordered_map<std::string, const vo_archive_entry*> listed_folders;
  std::vector<const vo_archive_entry*> nameless;  // files whose path names no place ("/.")
  for (const vo_archive_entry& entry : entries) {
    std::string path = tree_path(entry.path);
    if (path == "/") {
      if (!entry.is_folder) nameless.push_back(&entry);
      continue;
    }
    // Folders only paths imply need no making of their own: their files make them.
    if (entry.is_folder) {
      if (entry.index != vo_archive_entry::kImpliedIndex) listed_folders.emplace(std::move(path), &entry);
    } else {
      auto [at, added] = files.insert_or_assign(path, &entry);
      if (added) file_order.push_back(std::move(path));
    }
  }
  const bool everything = std::find(names.begin(), names.end(), "/") != names.end();
  std::unordered_set<std::string> folders;  // every folder: the listed ones and those files imply
  if (!everything) {
    for (const auto& [path, entry] : listed_folders) folders.insert(path);
    for (const std::string& path : file_order) {
      for (std::string parent = parent_path(path); !parent.empty() && folders.insert(parent).second;) {
        parent = parent_path(parent);
      }
    }
  }

  vo_extraction_plan plan;
  std::unordered_set<std::string> selected_folders;
  std::vector<std::pair<uint64_t, vo_extraction_item>> chosen_files;
  std::unordered_set<std::string> chosen;
  for (const std::string& requested : names) {
    const std::string name = tree_path(requested);
    if (name == "/" || folders.count(name)) {
      selected_folders.insert(name);
    } else if (const auto file = files.find(name); file != files.end()) {
      if (chosen.insert(name).second) {
        // A row of the folder being browsed keeps its name below the chosen folder.
        const vo_archive_entry& entry = *file->second;
        const std::string relative = below(name, base) ? relative_to(name, base) : last_path_component(name);
        chosen_files.push_back({entry.index, {entry.index, name, entry.path, relative, false}});
      }
    } else {
      plan.not_found.push_back(requested);
    }
  }
  const auto in_selected_folder = [&](const std::string& path, bool itself) {
    if (selected_folders.count("/") || (itself && selected_folders.count(path))) return true;
    for (std::string parent = parent_path(path); !parent.empty(); parent = parent_path(parent)) {
      if (selected_folders.count(parent)) return true;
    }
    return false;
  };
  if (!selected_folders.empty()) {
    for (const std::string& path : file_order) {
      if (!chosen.count(path) && in_selected_folder(path, false)) {
        const vo_archive_entry& entry = *files[path];
        chosen_files.push_back({entry.index, {entry.index, path, entry.path, relative_to(path, base), false}});
      }
    }
    for (const auto& [path, entry] : listed_folders) {
      if (in_selected_folder(path, true)) {
        chosen_files.push_back({entry->index, {entry->index, path, entry->path, relative_to(path, base), true}});
      }
    }
  }
  // Reported as failures, not passed over in silence.
  if (selected_folders.count("/")) {
    for (const vo_archive_entry* entry : nameless) {
      chosen_files.push_back({entry->index, {entry->index, "/", entry->path, "", false}});
    }
  }
  std::stable_sort(chosen_files.begin(), chosen_files.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, item] : chosen_files) plan.items.push_back(std::move(item));
  return plan;
}

vo_extraction_result run_extraction_plan(vo_archive_handler& engine, const vo_extraction_plan& plan,
                                         const std::string& folder, vo_extraction_prompts& prompts) {
  vo_extraction_result result;
  bool by_user = false;
  FolderMaker folders(folder);
  // Members go below the chosen folder under shortened paths, so the engine is told where the
  // extraction root is rather than guessing it from the names.
  engine.extraction_root = folder;
  const size_t count = plan.items.size();
  for (size_t position = 0; position < count; ++position) {
    const vo_extraction_item& item = plan.items[position];
    if (!prompts.on_item(position, count, item)) {
      result.cancelled = by_user = true;
      break;
    }
    vo_failure failure;
    result.ok = extract_item(engine, item, folder, prompts, folders, failure);
    if (prompts.cancelled()) {
      result.cancelled = by_user = true;
      break;
    }
    if (result.ok) continue;
    ++result.failures;
    result.failure = failure;
    result.failed_item = position;
    // A password prompt the user cancelled ends the whole run.
    if (failure.kind == vo_failure_kind::cancelled) {
      result.cancelled = true;
      break;
    }
    if (!prompts.on_failure(item, failure)) {
      result.stopped = true;
      break;
    }
  }
  engine.extraction_root.clear();
  if (result.cancelled) folders.remove_empty_since(0);
  // A run the user cancelled counts as done; one that stopped at a failure does not.
  if (by_user) result.ok = true;
  if (result.stopped) result.ok = false;
  return result;
}
