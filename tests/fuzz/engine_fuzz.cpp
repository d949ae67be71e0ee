// Feeds one input to one engine as a user's archive: open (answering password requests), list,
// and extract every file into a private folder. Built once per engine kind.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/safe_fs.h"
#include "fuzz_support.h"
#include "engines/engine_factory.h"

#ifndef VORTEL_FUZZ_ENGINE
#error "VORTEL_FUZZ_ENGINE names the engine kind"
#endif
#ifndef VORTEL_FUZZ_SUFFIX
#define VORTEL_FUZZ_SUFFIX ""
#endif

namespace {

// Answers the first two password requests, then cancels, so both the wrong-password path and
// the give-up path run.
class FuzzDelegate : public vo_archive_handler_delegate {
 public:
  void on_archive_handler_password_requested(vo_archive_handler* engine) override {
    engine->password = requests_ == 0 ? "password" : requests_ == 1 ? "wrong" : "";
    ++requests_;
  }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return true;
  }

 private:
  int requests_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = write_fuzz_input(data, size, "input" VORTEL_FUZZ_SUFFIX);
  const std::string dest = fuzz_private_folder() + "/out";
  std::filesystem::create_directory(dest);

  FuzzDelegate delegate;
  auto engine = make_engine(static_cast<vo_engine_kind>(VORTEL_FUZZ_ENGINE), &delegate);
  if (engine->open(archive)) {
    engine->load_entries();
    std::vector<const vo_archive_entry*> files;
    for (const auto& e : engine->entries) {
      if (!e.is_folder) files.push_back(&e);
    }
    std::stable_sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->index < b->index; });
    for (const auto* e : files) {
      const std::string relative = entry_relative_path(e->path);
      const std::string parent = parent_path(relative);
      if (!parent.empty() && !vortel::fs::make_dirs_below(dest, parent)) continue;
      engine->extract_to_file(e->index, entry_destination(dest, e->path));
    }
    engine->close();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dest, ignored);
  std::filesystem::remove(archive, ignored);
  return 0;
}
