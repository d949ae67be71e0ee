// Drives the engines as the application does, without a window:
//   vortel-probe list ARCHIVE [--password PW]...
//   vortel-probe extract ARCHIVE DEST [--password PW]... [PATH ...]
// Each --password answers one password request, in order; later requests get "" (cancel).
#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/safe_fs.h"
#include "engines/engine_factory.h"

namespace {

class ProbeDelegate : public vo_archive_handler_delegate {
 public:
  explicit ProbeDelegate(std::deque<std::string> answers) : answers_(std::move(answers)) {}

  void on_archive_handler_password_requested(vo_archive_handler* engine) override {
    if (answers_.empty()) {
      engine->password.clear();
      return;
    }
    engine->password = answers_.front();
    answers_.pop_front();
  }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string text) override {
    std::cerr << "part missing: " << text << "\n";
  }
  bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return true;
  }

 private:
  std::deque<std::string> answers_;
};

int usage() {
  std::cerr << "usage: vortel-probe list ARCHIVE [--password PW]...\n"
               "       vortel-probe extract ARCHIVE DEST [--password PW]... [PATH ...]\n";
  return 2;
}

struct Opened {
  vo_engine_kind kind = kEngineNone;
  std::unique_ptr<vo_archive_handler> engine;
};

Opened open_archive(const std::string& path, vo_archive_handler_delegate* delegate) {
  for (vo_engine_kind kind : kEngineOpenOrder) {
    auto engine = make_engine(kind, delegate);
    if (engine->open(path)) return {kind, std::move(engine)};
  }
  return {};
}

// A requested path selects the entry of that path and everything below it; "/" selects all.
bool under(const vo_archive_entry& entry, std::string path) {
  if (path == "/") return true;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return entry.path == path || entry.path.rfind(path + "/", 0) == 0;
}

int extract(vo_archive_handler& engine, const std::string& dest, const std::vector<std::string>& paths) {
  std::vector<const vo_archive_entry*> files;
  std::set<std::string> matched;
  for (const auto& entry : engine.entries) {
    bool wanted = paths.empty();
    for (const auto& p : paths) {
      if (under(entry, p)) {
        matched.insert(p);
        wanted = true;
      }
    }
    if (wanted && !entry.is_folder) files.push_back(&entry);
  }
  std::stable_sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->index < b->index; });

  int status = 0;
  for (const auto& p : paths) {
    if (!matched.count(p)) {
      std::cerr << "not in the archive: " << p << "\n";
      status = 1;
    }
  }
  engine.extraction_root = dest;
  // A folder once made stays a folder (nothing extracted can replace it), so each is made once.
  std::unordered_set<std::string> made_folders;
  for (const vo_archive_entry* entry : files) {
    const std::string relative = entry_relative_path(entry->path);
    const std::string parent = parent_path(relative);
    if (!parent.empty() && !made_folders.count(parent)) {
      if (!vortel::fs::make_dirs_below(dest, parent)) {
        std::cerr << "failed: " << entry->path << " (cannot create its folder)\n";
        status = 1;
        continue;
      }
      made_folders.insert(parent);
    }
    if (!engine.extract_to_file(entry->index, entry_destination(dest, entry->path))) {
      std::cerr << "failed: " << entry->path << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const bool listing = command == "list";
  if (!listing && command != "extract") return usage();
  std::vector<std::string> positional;
  std::deque<std::string> passwords;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password") {
      if (++i >= argc) return usage();
      passwords.emplace_back(argv[i]);
    } else {
      positional.push_back(arg);
    }
  }
  if (listing ? positional.size() != 1 : positional.size() < 2) return usage();

  ProbeDelegate delegate(std::move(passwords));
  Opened opened = open_archive(positional[0], &delegate);
  if (!opened.engine) {
    std::cerr << "no engine accepts " << positional[0] << "\n";
    return 1;
  }
  vo_archive_handler& engine = *opened.engine;
  engine.load_entries();
  int status = 0;
  if (listing) {
    std::printf("engine: %d %s\n", opened.kind, engine_display_name(opened.kind));
    for (const auto& e : engine.entries) {
      std::printf("%llu\t%llu\t%lld\t%c\t%c\t%s\n", static_cast<unsigned long long>(e.index),
                  static_cast<unsigned long long>(e.size), static_cast<long long>(e.mtime), e.is_folder ? 'D' : 'F',
                  e.is_encrypted ? 'E' : '-', e.path.c_str());
    }
  } else {
    status = extract(engine, positional[1], {positional.begin() + 2, positional.end()});
  }
  engine.close();
  return status;
}
