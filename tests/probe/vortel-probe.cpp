// Drives the engines as the application does, without a window:
//   vortel-probe list ARCHIVE [--password PW]...
//   vortel-probe extract ARCHIVE DEST [--password PW]... [PATH ...]
// PATHs are chosen as the window's Extract Selected chooses rows at the archive's root.
// Each --password answers one password request, in order; later requests get "" (cancel).
// The listing goes to the probe's own copy of standard output; whatever the engines print goes
// to standard error, with the probe's reasons for failures.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/extraction_plan.h"
#include "engines/failure_reasons.h"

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

size_t slot_of(vo_engine_kind kind) {
  const auto at = std::find(kEngineOpenOrder.begin(), kEngineOpenOrder.end(), kind);
  return static_cast<size_t>(at - kEngineOpenOrder.begin());
}


// Failures and their reasons on standard error; existing files are replaced.
void report(const vo_extraction_item& item, const vo_failure& failure) {
  std::cerr << "failed: " << item.listed << "\n";
  if (failure.kind == vo_failure_kind::none) return;
  std::cerr << "reason: " << vortel::reason::text(failure) << "\n" << "kind: " << vortel::reason::kind_name(failure.kind) << "\n";
}

class ProbePrompts : public vo_extraction_prompts {
 public:
  bool on_failure(const vo_extraction_item& item, const vo_failure& failure) override {
    report(item, failure);
    return true;
  }
};

// Selected paths as the window selects rows: a folder with what is below it, kept in place
// below DEST; a file directly in DEST; nothing selected is everything.
int extract(vo_archive_handler& engine, const std::string& dest, std::vector<std::string> paths) {
  if (paths.empty()) paths.push_back("/");
  const vo_extraction_plan plan = make_extraction_plan(engine.entries, paths, "/");
  int status = 0;
  for (const std::string& path : plan.not_found) {
    std::cerr << "not in the archive: " << path << "\n";
    status = 1;
  }
  ProbePrompts prompts;
  const vo_extraction_result result = run_extraction_plan(engine, plan, dest, prompts);
  // A cancelled password prompt ends the run without asking whether to go on.
  if (result.cancelled) report(plan.items[result.failed_item], result.failure);
  return result.failures > 0 || result.cancelled ? 1 : status;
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

  // The listing keeps the descriptor that was standard output; the engines' prints go to
  // standard error from here on.
  std::fflush(stdout);
  FILE* out = ::fdopen(::dup(STDOUT_FILENO), "w");
  if (out == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

  ProbeDelegate delegate(std::move(passwords));
  std::unique_ptr<vo_archive_handler> engines[kEngineOpenOrder.size()];
  const vo_engine_kind kind = open_with_first_engine(positional[0], [&](vo_engine_kind k) {
    auto& slot = engines[slot_of(k)];
    slot = make_engine(k, &delegate);
    return slot.get();
  });
  if (kind == kEngineNone) {
    std::cerr << "no engine accepts " << positional[0] << "\n";
    // A file that cannot be read is no engine's to judge: the system's reason says it all.
    if (::access(positional[0].c_str(), R_OK) != 0) {
      std::cerr << vortel::reason::errno_english(errno) << "\n";
      return 1;
    }
    // Engines that do not recognise the file have nothing to say about it.
    for (size_t i = 0; i < kEngineOpenOrder.size(); ++i) {
      const vo_failure& failure = engines[i] ? engines[i]->last_failure : vo_failure{};
      if (failure.kind != vo_failure_kind::none && failure.code != vo_reason::not_an_archive) {
        std::cerr << engine_display_name(kEngineOpenOrder[i]) << ": " << vortel::reason::text(failure) << "\n";
      }
    }
    return 1;
  }
  vo_archive_handler& engine = *engines[slot_of(kind)];
  engine.load_entries();
  // A listing cut short keeps what it listed, and says so.
  int status = 0;
  if (engine.last_failure.kind != vo_failure_kind::none) {
    std::cerr << "listing incomplete: " << vortel::reason::text(engine.last_failure) << "\n";
    status = 1;
  }
  if (listing) {
    std::fprintf(out, "engine: %d %s\n", kind, engine_display_name(kind));
    for (const auto& e : engine.entries) {
      std::fprintf(out, "%llu\t%llu\t%lld\t%c\t%c\t%s\n", static_cast<unsigned long long>(e.index),
                   static_cast<unsigned long long>(e.size), static_cast<long long>(e.mtime), e.is_folder ? 'D' : 'F',
                   e.is_encrypted ? 'E' : '-', e.path.c_str());
    }
  } else if (extract(engine, positional[1], {positional.begin() + 2, positional.end()}) != 0) {
    status = 1;
  }
  engine.close();
  return std::fclose(out) == 0 ? status : 1;
}
