// A 7z write killed half way leaves nothing behind, and a file it was to replace untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/crash_support.h"
#include "support/test_support.h"
#include "writer7z/svenz.h"

using namespace vortel::test;

namespace {

// Kills the child only after more than 1 MiB (1 << 20) is done and only when the total exceeds
// 1000, so progress over small totals never triggers it; the 3 MiB input puts the kill well inside
// the compression.
bool kill_after_a_megabyte(uint64_t done, uint64_t total, const char*, void*) {
  if (total > 1000 && done > (1u << 20)) kill_me_here();
  return true;
}

}  // namespace

TEST(SvenzCrash, KilledWriteLeavesNothingBehind) {
  TempDir dir;
  // The check that nothing is left behind is made only where the folder can hold unnamed files.
  if (!unnamed_files_supported(dir.path())) GTEST_SKIP() << "no O_TMPFILE here";
  write_file(dir / "input.bin", random_bytes(3 << 20, 7));
  write_file(dir / "old.7z", "the archive that was here");
  write_file(dir / "target.7z", "reached through a link");
  ASSERT_EQ(::symlink("target.7z", (dir / "link.7z").c_str()), 0);
  // Three targets: a name that does not exist yet, an existing file to be replaced, and a link
  // whose target is to be replaced.
  for (const char* name : {"new.7z", "old.7z", "link.7z"}) {
    SCOPED_TRACE(name);
    // The listing is taken per case, so a leftover from one case would show up as a difference in
    // the next.
    const std::vector<std::string> before = names_in(dir.path());
    const std::string path = dir / name;
    ASSERT_TRUE(run_and_kill_midway([&] {
      svenz_context* ctx = svenz_create(path.c_str(), 1, nullptr);
      svenz_add_file(ctx, (dir / "input.bin").c_str(), "input.bin");
      svenz_write(ctx, kill_after_a_megabyte, nullptr);
    }));
    // An extra name here would be a temporary file the killed write left behind.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_file(dir / "old.7z"), "the archive that was here");
    EXPECT_EQ(read_file(dir / "target.7z"), "reached through a link");
  }
}

// Written through a link, the archive lands at the link's target and the link stays.
TEST(SvenzCrash, WritingThroughALinkWritesItsTarget) {
  TempDir dir;
  write_file(dir / "input.txt", "contents\n");
  std::filesystem::create_directory(dir / "real");
  write_file(dir / "real/archive.7z", "old");
  ASSERT_EQ(::symlink("real/archive.7z", (dir / "link.7z").c_str()), 0);
  // Unlike the crash test, this runs in the test process itself, so the write completes and
  // svenz_free releases the context.
  svenz_context* ctx = svenz_create((dir / "link.7z").c_str(), 1, nullptr);
  ASSERT_EQ(svenz_add_file(ctx, (dir / "input.txt").c_str(), "input.txt"), 0);
  ASSERT_EQ(svenz_write(ctx, [](uint64_t, uint64_t, const char*, void*) { return true; }, nullptr), 0);
  svenz_free(ctx);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.7z"));
  EXPECT_EQ(read_file(dir / "real/archive.7z").substr(0, 2), "7z");
  // The external 7zz tool, found through PATH, must list the archive by the link's name, proving
  // the target holds a readable archive.
  const CommandResult listed = run_command({"7zz", "l", dir / "link.7z"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("input.txt"), std::string::npos);
  // Only archive.7z beside the target shows no temporary name was left in the target's folder.
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"archive.7z"});
}
