#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/vo_archive_handler.h"

// Turning a selection of the open archive into files on disk, for the application and the probe
// alike. A selected folder stands for everything listed below it, kept in place relative to the
// browsing base; a selected file of the browsed folder lands directly in the chosen folder.
// Members are extracted in ascending archive index, so an engine that reads its archive in
// order never goes back.

// One thing to make below the chosen folder: a member's file, or a folder the archive lists.
struct vo_extraction_item {
  uint64_t index;        // archive index; kImpliedIndex for a folder no member lists
  std::string path;      // the path as the folder tree shows it ("/d/b.txt")
  std::string listed;    // the path as the engine lists it
  std::string relative;  // where it goes below the chosen folder ("d/b.txt")
  bool is_folder;
};

struct vo_extraction_plan {
  // By ascending archive index: the files, and the folders the archive lists (so that empty
  // ones are made too).
  std::vector<vo_extraction_item> items;
  // Selected paths that name nothing in the archive.
  std::vector<std::string> not_found;
};

// The tree's form of an entry path: doubled "/" and "." components dropped, one leading "/".
std::string tree_path(const std::string& entry_path);

// The plan for `names` (tree paths; "/" is everything), paths kept relative to `base` (the
// folder being browsed, "/" at the root). Duplicate paths resolve to the member listed last, as
// the folder tree shows them. A file whose path names no place ("/.") is planned, to fail, when
// everything is extracted.
vo_extraction_plan make_extraction_plan(const std::vector<vo_archive_entry>& entries,
                                        const std::vector<std::string>& names, const std::string& base);

// What a run asks of its caller: prompts and progress. Called on the thread of the run.
class vo_extraction_prompts {
 public:
  virtual ~vo_extraction_prompts() = default;
  // Before each item: its place in the run. False cancels the run.
  virtual bool on_item(size_t position, size_t count, const vo_extraction_item& item) { return true; }
  // Something is at the item's destination: true replaces it (a folder is kept in any case).
  virtual bool on_exists(const vo_extraction_item& item, const std::string& destination) { return true; }
  // The item failed for `failure`: true goes on with the next item.
  virtual bool on_failure(const vo_extraction_item& item, const vo_failure& failure) { return true; }
  // Asked after each item: true when the user cancelled the run.
  virtual bool cancelled() { return false; }
};

struct vo_extraction_result {
  // False when the run stopped at a failure or its last item failed; true when the user
  // cancelled it or the plan was empty.
  bool ok = true;
  bool stopped = false;    // ended at a failure the caller chose not to pass over
  bool cancelled = false;  // by the caller, or by a cancelled password prompt (failure says so)
  vo_failure failure;      // the last failure of the run
  size_t failed_item = 0;  // its place in the plan
  size_t failures = 0;
};

// Runs `plan` into `folder` with `engine`. Nothing is written above the folder or through a link
// in it; a failed item leaves no empty folders made for it, and a cancelled run removes the
// folders it made that stayed empty.
vo_extraction_result run_extraction_plan(vo_archive_handler& engine, const vo_extraction_plan& plan,
                                         const std::string& folder, vo_extraction_prompts& prompts);
