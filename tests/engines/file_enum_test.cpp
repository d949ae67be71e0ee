/*
 * Tests fileEnum::enumAtPath, which walks a folder tree and appends one fileEntry, holding a path
 * and a size, for each regular file or symbolic link below the root. The tests build small trees
 * in temporary folders and compare sorted (path, size) pairs, so the order of the walk does not
 * matter. A missing root, a file given as root and unreadable subfolders yield nothing rather than
 * an error. The optional third argument collects the full paths of things left out, such as FIFOs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engines/fileEnum.h"
#include "support/test_support.h"

using vortel::test::TempDir;
using vortel::test::write_file;

namespace {

// Runs one enumeration into result and sorts the (path, size) pairs, so expected lists can be
// written in any order.
std::vector<std::pair<std::string, int64_t>> listed(const std::string& root, std::vector<fileEntry> result = {}) {
  fileEnum().enumAtPath(root, result);
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& e : result) out.emplace_back(e.filePath(), e.fileSize());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FolderEnumerator, ListsFilesBelowTheRoot) {
  TempDir dir;
  const std::string r = dir.path();
  struct Case {
    const char* name;
    void (*setup)(const std::string& root);
    std::vector<std::pair<std::string, int64_t>> expected;  // relative to root
  };
  const Case cases[] = {
      {"empty folder", [](const std::string&) {}, {}},
      {"only empty subfolders",
       [](const std::string& root) {
         mkdir((root + "/a").c_str(), 0755);
         mkdir((root + "/a/b").c_str(), 0755);
       },
       {}},
      {"file at depth three",
       [](const std::string& root) {
         mkdir((root + "/a").c_str(), 0755);
         mkdir((root + "/a/b").c_str(), 0755);
         write_file(root + "/a/b/c.txt", "12345");
       },
       {{"/a/b/c.txt", 5}}},
      {"hidden files",
       [](const std::string& root) {
         mkdir((root + "/.git").c_str(), 0755);
         write_file(root + "/.git/HEAD", "ab");
         write_file(root + "/.profile", "");
       },
       {{"/.git/HEAD", 2}, {"/.profile", 0}}},
      {"link listed with its own size, not followed",
       [](const std::string& root) {
         mkdir((root + "/target").c_str(), 0755);
         write_file(root + "/target/inner", "xyz");
         // The link's target "target" is six bytes long, so the expected size of 6 is the link's
         // own, not the 3 bytes of target/inner.
         symlink("target", (root + "/link").c_str());
       },
       {{"/link", 6}, {"/target/inner", 3}}},
      {"fifo never listed",
       [](const std::string& root) {
         // The regular file beside the FIFO shows that the walk goes on after skipping the FIFO.
         mkfifo((root + "/pipe").c_str(), 0644);
         write_file(root + "/file", "f");
       },
       {{"/file", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    c.setup(case_dir.path());
    std::vector<std::pair<std::string, int64_t>> expected;
    for (const auto& [rel, size] : c.expected) expected.emplace_back(case_dir.path() + rel, size);
    EXPECT_EQ(listed(case_dir.path()), expected);
  }
}

TEST(FolderEnumerator, KeepsEarlierEntriesAndJoinsSlashes) {
  TempDir dir;
  write_file(dir / "a", "1");
  // The entry placed here first must still be at index 0 afterwards, so enumAtPath appends rather
  // than replacing.
  std::vector<fileEntry> result{fileEntry("/earlier", 9)};
  fileEnum().enumAtPath(dir.path() + "/", result);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].filePath(), "/earlier");
  // With root "D/" the entry must be "D/a", not "D//a".
  EXPECT_EQ(result[1].filePath(), dir / "a") << "a root ending in / gives one slash";
}

TEST(FolderEnumerator, MissingAndUnreadableFolders) {
  EXPECT_TRUE(listed("/nonexistent/vortel").empty());
  TempDir dir;
  write_file(dir / "plain", "x");
  EXPECT_TRUE(listed(dir / "plain").empty()) << "a file is not a root";
  mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/secret", "s");
  // Mode 0 makes "locked" unreadable for an ordinary user: "secret" must be missing while "plain"
  // is still listed.
  chmod((dir / "locked").c_str(), 0);
  const std::vector<std::pair<std::string, int64_t>> expected{{dir / "plain", 1}};
  if (geteuid() != 0) {
    EXPECT_EQ(listed(dir.path()), expected);
    return;
  }
  // Root reads every folder: look as an ordinary user from a child process.
  chmod(dir.path().c_str(), 0755);
  chmod((dir / "plain").c_str(), 0644);
  const pid_t child = fork();
  if (child == 0) {
    // The group is set before the user, because once the user is dropped the process may no longer
    // change its group; exit code 2 keeps a failed switch apart from a wrong listing (1).
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit leaves the child without running the parent's exit handlers.
    _exit(listed(dir.path()) == expected ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(FolderEnumerator, NamesWhatItLeavesOut) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  mkfifo((dir / "sub/pipe").c_str(), 0644);
  write_file(dir / "sub/file", "f");
  std::vector<fileEntry> result;
  std::vector<std::string> left_out;
  // The pipe sits one folder down, so left_out must carry its full path and not just its name.
  fileEnum().enumAtPath(dir.path(), result, &left_out);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].filePath(), dir / "sub/file");
  EXPECT_EQ(left_out, std::vector<std::string>{dir / "sub/pipe"});
}
