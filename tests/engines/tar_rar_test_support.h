#pragma once
// What the tar and RAR engine tests share: a scripted delegate, extraction through the probe and
// comparison of an extracted tree with its source, contents and modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/vo_archive_handler.h"
#include "support/test_support.h"

namespace vortel::test {

// Answers password requests from a list ("" once it is used up) and records every call.
struct ScriptedDelegate : vo_archive_handler_delegate {
  explicit ScriptedDelegate(std::deque<std::string> answers_ = {}) : answers(std::move(answers_)) {}
  void on_archive_handler_password_requested(vo_archive_handler* engine) override {
    ++password_requests;
    engine->password = answers.empty() ? "" : answers.front();
    if (!answers.empty()) answers.pop_front();
  }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string text) override { missing.push_back(text); }
  bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return true;
  }
  std::deque<std::string> answers;
  int password_requests = 0;
  std::vector<std::string> missing;
};

inline void attach(vo_archive_handler& engine, ScriptedDelegate& delegate) {
  engine.has_delegate = true;
  engine.delegate = &delegate;
}

inline const vo_archive_entry* entry_with_index(const vo_archive_handler& engine, uint64_t index) {
  for (const auto& e : engine.entries) {
    if (e.index == index) return &e;
  }
  return nullptr;
}

inline const vo_archive_entry* entry_with_path(const vo_archive_handler& engine, const std::string& path) {
  for (const auto& e : engine.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

inline int64_t mtime_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every regular file below `extracted` equals the one in `source`, with the same modification
// time, and no file of `source` is missing.
inline void expect_same_files(const std::string& extracted, const std::string& source) {
  EXPECT_EQ(tree_files(extracted), tree_files(source)) << extracted;
  for (const auto& [relative, data] : tree_files(source)) {
    EXPECT_EQ(mtime_of(extracted + "/" + relative), mtime_of(source + "/" + relative)) << relative;
  }
}

inline CommandResult probe_extract(const std::string& archive, const std::string& dest,
                                   const std::vector<std::string>& passwords = {}) {
  std::vector<std::string> argv = {probe_path(), "extract", archive, dest};
  for (const auto& p : passwords) {
    argv.push_back("--password");
    argv.push_back(p);
  }
  return run_command(argv);
}

// Everything below `root`, links not followed.
inline std::vector<std::string> everything_below(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(item.path().lexically_relative(root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Extracts the first file of the loaded `engine`, moves `archive` away, then extracts the other
// files in ascending archive index and compares them with `source`: only an engine that kept the
// archive open can go on. Asking for the first file again then fails, as that needs the archive.
// The archive is back in place when this returns.
inline void expect_ascending_extraction_reads_on(vo_archive_handler& engine, const std::string& archive,
                                                 const std::string& source, const std::string& dest) {
  std::vector<const vo_archive_entry*> files;
  for (const auto& e : engine.entries) {
    if (!e.is_folder) files.push_back(&e);
  }
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->index < b->index; });
  ASSERT_GE(files.size(), 3u);
  const auto target = [&](const vo_archive_entry* e) { return dest + "/" + last_path_component(e->path); };
  ASSERT_TRUE(engine.extract_to_file(files[0]->index, target(files[0])));
  std::filesystem::rename(archive, archive + ".gone");
  for (size_t i = 1; i < files.size(); ++i) {
    ASSERT_TRUE(engine.extract_to_file(files[i]->index, target(files[i]))) << files[i]->path;
    EXPECT_EQ(read_file(target(files[i])), read_file(source + files[i]->path)) << files[i]->path;
  }
  EXPECT_FALSE(engine.extract_to_file(files[0]->index, target(files[0])));
  std::filesystem::rename(archive + ".gone", archive);
}

}  // namespace vortel::test
