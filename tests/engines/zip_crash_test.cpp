// A ZIP edit killed half way leaves the archive as it was and nothing beside it; an archive
// reached through a symbolic link is edited at the link's target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engines/tar_rar_test_support.h"
#include "engines/vo_zip_archive.h"
#include "support/crash_support.h"

using namespace vortel::test;

namespace {

// Lets the edit write its second megabyte of progress, then has the process killed.
struct KillingDelegate : vo_archive_handler_delegate {
  int reports = 0;
  void on_archive_handler_password_requested(vo_archive_handler* engine) override { engine->password.clear(); }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    // Reports of kind 0 are passed over. The second report of any other kind kills the process
    // from inside the running edit.
    if (kind != 0 && ++reports == 2) kill_me_here();
    return true;
  }
};

}  // namespace

TEST(ZipCrash, KilledEditLeavesTheArchiveAndNothingElse) {
  TempDir dir;
  if (!unnamed_files_supported(dir.path())) GTEST_SKIP() << "no O_TMPFILE here";
  // 3 MiB of random bytes, so adding the file produces more than two non-zero progress reports
  // before it finishes.
  write_file(dir / "big.bin", random_bytes(3 << 20, 11));
  const std::string original = read_file(fixture("basic.zip"));
  write_file(dir / "archive.zip", original);
  write_file(dir / "target.zip", original);
  // The link is relative, so it resolves to target.zip in the same folder.
  ASSERT_EQ(::symlink("target.zip", (dir / "link.zip").c_str()), 0);
  // The edit is killed once on the archive directly and once through the symbolic link. Both files
  // must keep the original bytes.
  for (const char* name : {"archive.zip", "link.zip"}) {
    SCOPED_TRACE(name);
    // Names in the folder before the kill; any temporary file left after it would show as an extra
    // name.
    const std::vector<std::string> before = names_in(dir.path());
    ASSERT_TRUE(run_and_kill_midway([&] {
      vo_zip_archive engine;
      KillingDelegate delegate;
      engine.has_delegate = true;
      engine.delegate = &delegate;
      // add_file runs only if open succeeds, and the delegate kills the process during this add.
      if (engine.open(dir / name)) engine.add_file(dir / "big.bin", "big.bin");
    }));
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_file(dir / "archive.zip"), original);
    EXPECT_EQ(read_file(dir / "target.zip"), original);
    // The link itself must remain a link, not be replaced by a regular file holding the edit.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.zip"));
  }
}

TEST(ZipCrash, EditThroughALinkEditsItsTarget) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  write_file(dir / "real/archive.zip", read_file(fixture("basic.zip")));
  // Relative to dir, so link.zip resolves to real/archive.zip.
  ASSERT_EQ(::symlink("real/archive.zip", (dir / "link.zip").c_str()), 0);
  write_file(dir / "added.txt", "added\n");
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(dir / "link.zip"));
  engine.load_entries();
  const size_t listed = engine.entries.size();
  ASSERT_TRUE(engine.add_file(dir / "added.txt", "added.txt"));
  // After the edit, link.zip is still a symbolic link.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.zip"));
  // Only archive.zip is in the target's folder: the edit was written at the target and no
  // temporary file stayed behind.
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"archive.zip"});
  vo_zip_archive reread;
  ASSERT_TRUE(reread.open(dir / "real/archive.zip"));
  reread.load_entries();
  EXPECT_EQ(reread.entries.size(), listed + 1);
  // unzip -t checks every member of the edited target.
  const CommandResult tested = run_command({"unzip", "-t", dir / "real/archive.zip"});
  EXPECT_EQ(tested.exit_code, 0) << tested.out;
}
