// A long member of a tar or RAR archive can be stopped part way: the engines ask their delegate
// as data arrives, and a "stop" leaves no file, partial or whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engines/engine_factory.h"
#include "engines/failure_reasons.h"
#include "engines/tar_rar_test_support.h"
#include "support/test_support.h"

namespace {

using vortel::test::TempDir;

// Answers the reports of one kind (0 listing, 1 data written): goes on for the first `allowed`,
// then asks to stop; reports of other kinds go on.
struct StoppingDelegate : vortel::test::ScriptedDelegate {
  StoppingDelegate(uint32_t kind_, int allowed_) : kind(kind_), allowed(allowed_) {}
  bool on_archive_handler_progress(uint32_t reported, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    if (reported != kind) return true;
    ++reports;
    return reports <= allowed;
  }
  uint32_t kind;
  int allowed;
  int reports = 0;
};

struct StopCase {
  const char* name;
  vo_engine_kind kind;
  std::vector<std::string> make;  // {src} and {out} stand for the source folder and the archive
  const char* archive;
};

class StopPartWay : public testing::TestWithParam<StopCase> {};

std::vector<std::string> filled(std::vector<std::string> argv, const std::string& src, const std::string& out) {
  for (std::string& arg : argv) {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{out}", out}}) {
      if (const size_t at = arg.find(token); at != std::string::npos) arg.replace(at, token.size(), value);
    }
  }
  return argv;
}

// The folder "src" in `dir` with big.txt: 8 MiB of text that compresses, large enough for many
// reports. Returns the folder's path.
std::string makeLongMember(const TempDir& dir) {
  const std::string src = dir / "src";
  std::filesystem::create_directories(src);
  std::string data;
  for (uint64_t i = 0; data.size() < 8 * 1024 * 1024; ++i) data += "line " + std::to_string(i * 7919 % 100003) + "\n";
  vortel::test::write_file(src + "/big.txt", data);
  return src;
}

TEST_P(StopPartWay, LeavesNoFileAndSaysCancelled) {
  const StopCase& c = GetParam();
  TempDir dir;
  const std::string src = makeLongMember(dir);
  const std::string data = vortel::test::read_file(src + "/big.txt");
  const std::string archive = dir / c.archive;
  std::vector<std::string> argv = filled(c.make, src, archive);
  const auto made = vortel::test::run_command(argv);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  for (const int allowed : {1000000, 1}) {
    SCOPED_TRACE(allowed);
    StoppingDelegate delegate(1, allowed);
    auto engine = make_engine(c.kind, &delegate);
    ASSERT_TRUE(engine->open(archive));
    engine->load_entries();
    const vo_archive_entry* entry = vortel::test::entry_with_path(*engine, "/big.txt");
    ASSERT_NE(entry, nullptr);
    // The tar engine writes a member only under its own name.
    std::filesystem::create_directories(dir / ("out-" + std::to_string(allowed)));
    const std::string out = dir / ("out-" + std::to_string(allowed) + "/big.txt");
    const bool extracted = engine->extract_to_file(entry->index, out);
    if (allowed > 1) {
      EXPECT_TRUE(extracted) << vortel::reason::text(engine->last_failure);
      EXPECT_TRUE(vortel::test::read_file(out) == data);
    } else {
      EXPECT_FALSE(extracted);
      EXPECT_EQ(engine->last_failure.kind, vo_failure_kind::cancelled);
      EXPECT_FALSE(vortel::test::exists(out));
      EXPECT_EQ(delegate.reports, 2);  // stopped at its second report, not at the end
    }
    engine->close();
  }
}

// Listing a compressed tar decodes every member on the way to the next header: a long first
// member is skipped block by block, asking the delegate, and a stop ends the listing there,
// said as a cancel rather than as damage.
TEST(StopListing, TarStopsInsideALongMember) {
  TempDir dir;
  const std::string src = makeLongMember(dir);
  vortel::test::write_file(src + "/last.txt", "last\n");
  const std::string archive = dir / "a.tar.bz2";
  const auto made = vortel::test::run_command({"tar", "-cjf", archive, "-C", src, "big.txt", "last.txt"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  StoppingDelegate goOn(0, 1000000);
  auto whole = make_engine(kEngineTar, &goOn);
  ASSERT_TRUE(whole->open(archive));
  whole->load_entries();
  EXPECT_EQ(whole->last_failure.kind, vo_failure_kind::none);
  EXPECT_NE(vortel::test::entry_with_path(*whole, "/last.txt"), nullptr);
  EXPECT_GT(goOn.reports, 2);

  StoppingDelegate stop(0, 1);
  auto stopped = make_engine(kEngineTar, &stop);
  ASSERT_TRUE(stopped->open(archive));
  stopped->load_entries();
  EXPECT_EQ(stopped->last_failure.kind, vo_failure_kind::cancelled);
  EXPECT_EQ(vortel::test::entry_with_path(*stopped, "/last.txt"), nullptr);
  EXPECT_EQ(stop.reports, 2);  // stopped at its second report, not at the end
}

// Answers every report: goes on for the first `allowed`, then asks to stop.
struct CountingDelegate : vortel::test::ScriptedDelegate {
  bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    ++reports;
    return reports <= allowed;
  }
  int allowed = 1000000;
  int reports = 0;
};

// Reaching a small member behind a long one decodes the long one first (a compressed tar, a
// plain one read as a stream, a solid 7z or RAR archive): the engine asks on the way, every few
// megabytes at most (unrar hands over its 4 MiB window at a time), so a stop ends the extraction
// there, before anything of the member is written, and is said as a cancel.
TEST(StopSkipping, StopsBeforeReachingTheMemberBehindALongOne) {
  TempDir dir;
  const std::string src = makeLongMember(dir);
  const std::string data = vortel::test::read_file(src + "/big.txt");
  vortel::test::write_file(src + "/last.txt", "last\n");
  const std::vector<StopCase> cases = {
      {"tar.bz2", kEngineTar, {"tar", "-cjf", "{out}", "-C", "{src}", "big.txt", "last.txt"}, "a.tar.bz2"},
      {"tar.gz", kEngineTar, {"tar", "-czf", "{out}", "-C", "{src}", "big.txt", "last.txt"}, "a.tar.gz"},
      {"tar", kEngineTar, {"tar", "-cf", "{out}", "-C", "{src}", "big.txt", "last.txt"}, "a.tar"},
      {"7z solid", kEngineSevenZip, {"7zz", "a", "-bd", "-bso0", "-ms=on", "{out}", "{src}/big.txt", "{src}/last.txt"}, "a.7z"},
      {"rar solid", kEngineRar, {"rar", "a", "-idq", "-s", "-ep1", "{out}", "{src}/big.txt", "{src}/last.txt"}, "a.rar"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir / c.archive;
    const auto made = vortel::test::run_command(filled(c.make, src, archive));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const int allowed : {1000000, 2}) {
      SCOPED_TRACE(allowed);
      CountingDelegate delegate;
      auto engine = make_engine(c.kind, &delegate);
      ASSERT_TRUE(engine->open(archive));
      engine->load_entries();
      const vo_archive_entry* entry = vortel::test::entry_with_path(*engine, "/last.txt");
      ASSERT_NE(entry, nullptr);
      const std::string out = dir / ("out-" + std::to_string(allowed) + "-" + c.archive);
      std::filesystem::create_directories(out);
      delegate.allowed = allowed;
      delegate.reports = 0;
      const bool extracted = engine->extract_to_file(entry->index, out + "/last.txt");
      if (allowed > 2) {
        EXPECT_TRUE(extracted) << vortel::reason::text(engine->last_failure);
        EXPECT_EQ(vortel::test::read_file(out + "/last.txt"), "last\n");
        EXPECT_GE(delegate.reports, int(data.size() / (4 << 20)) + 1);
      } else {
        EXPECT_FALSE(extracted);
        EXPECT_EQ(engine->last_failure.kind, vo_failure_kind::cancelled);
        EXPECT_FALSE(vortel::test::exists(out + "/last.txt"));
        EXPECT_EQ(delegate.reports, 3);  // stopped at its third question, inside the long member
      }
      engine->close();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, StopPartWay,
    testing::Values(StopCase{"tar_gz", kEngineTar, {"tar", "-czf", "{out}", "-C", "{src}", "big.txt"}, "a.tar.gz"},
                    StopCase{"rar", kEngineRar, {"rar", "a", "-idq", "-ep1", "{out}", "{src}/big.txt"}, "a.rar"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
