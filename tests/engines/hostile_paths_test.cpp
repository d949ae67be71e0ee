// Extraction of the archives made by hostile/paths.py, all four engines through the probe: every
// member either lands inside the destination or is reported as failed, no link made there leads
// out of it, no special mode bit is set, and nothing outside the destination changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/tar_rar_test_support.h"

using namespace vortel::test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

struct Row {
  const char* archive;
  std::vector<std::string> refused;             // listed paths the probe reports as failed
  std::map<std::string, std::string> files;     // every regular file in the destination, with contents
  std::map<std::string, std::string> links;     // every link in the destination, with its target
  // Puts things into the destination before extraction.
  std::function<void(const std::string& dest, const std::string& outside)> prepare = {};
  std::set<std::string> placed_links = {};  // links put there that lead outside and must stay
};

// The destination lies three folders below the temporary folder, so that any climb out of it
// still lands where the test looks.
constexpr const char* kDest = "a/b/dest";
constexpr const char* kUp = "../../../outside";

void place_existing(const std::string& dest, const std::string& outside) {
  const std::string canary = std::string(kUp) + "/canary";
  for (const char* name : {"file", "link", "hard"}) {
    ASSERT_EQ(::symlink(canary.c_str(), (dest + "/" + name).c_str()), 0) << name;
  }
  ASSERT_EQ(::symlink(kUp, (dest + "/dir").c_str()), 0);
  ASSERT_EQ(::link((outside + "/canary").c_str(), (dest + "/inode").c_str()), 0);
}

const Row kRows[] = {
    {"paths-links.zip",
     {},
     // Links whose targets leave the root are written as files holding the target.
     {{"t.txt", "t\n"}, {"y", "x/x/../.."}, {"m", "sub/l/.."}, {"a/b/l", "../../../t.txt"}, {"a/l", "../../t.txt"},
      {"mode4755", "m\n"}, {"mode2755", "m\n"}, {"mode1777", "m\n"}, {"mode7777", "m\n"}},
     {{"x", "."}, {"sub/l", ".."}, {"c/d/fine", "../../t.txt"}}},
    {"paths-names.zip", {"-\0x"s, "/a\0---/x"s}, {{"central.txt", "central\n"}}, {}},
    {"paths-links.tar",
     {"/a//b/l", "/./l", "/d", "/h1", "/h2"},
     {{"safe.txt", "safe\n"}, {"d/f", "f\n"}, {"d/g", "g\n"}, {"mode4755", "m\n"}, {"mode2755", "m\n"},
      {"mode1777", "m\n"}, {"mode7777", "m\n"}},
     {{"ln", "safe.txt"}}},
    {"paths-existing.tar",
     {"/dir/x"},
     {{"file", "new\n"}, {"hard", "new\n"}, {"inode", "new\n"}},
     {{"link", "file"}, {"dir", kUp}},
     place_existing,
     {"dir"}},
    {"paths-names.7z",
     {"/."},
     {{"-", "f5\n"}, {"--/up", "f1\n"}, {"abs", "f2\n"}, {"a/b", "f3\n"}, {"a/c", "f6\n"}, {"a--\\bs", "f7\n"},
      {"C:\\x", "f8\n"}},
     {}},
    {"paths.rar", {"/y", "/x/f"}, {{"--/up/f", "f\n"}, {"abs/f", "f\n"}}, {{"x", "."}}},
};

// Everything below `root` outside `dest`, with the contents of the regular files.
std::map<std::string, std::string> outside_state(const std::string& root, const std::string& dest) {
  std::map<std::string, std::string> state;
  for (const std::string& item : everything_below(root)) {
    if (item == dest || item.rfind(dest + "/", 0) == 0) continue;
    const auto status = fs::symlink_status(root + "/" + item);
    state[item] = fs::is_regular_file(status) ? read_file(root + "/" + item) : "";
  }
  return state;
}

bool reported_failed(const std::string& err, const std::string& path) {
  const std::string line = "failed: " + path;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
    const size_t end = at + line.size();
    if ((at == 0 || err[at - 1] == '\n') && (end == err.size() || err[end] == '\n' || err[end] == ' ')) return true;
  }
  return false;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

}  // namespace

TEST(HostilePaths, NothingOutsideTheDestinationIsCreatedChangedOrFollowed) {
  // The probe inherits the mask; under it no extracted file may be writable by others.
  const UmaskScope mask(022);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.archive);
    TempDir base;
    const std::string dest = base / kDest;
    const std::string outside = base / "outside";
    ASSERT_TRUE(fs::create_directories(dest));
    ASSERT_TRUE(fs::create_directory(outside));
    write_file(outside + "/canary", "canary\n");
    if (row.prepare) row.prepare(dest, outside);
    const auto before = outside_state(base.path(), kDest);

    const CommandResult result = probe_extract(fixture(std::string("hostile/") + row.archive), dest);
    EXPECT_EQ(result.exit_code, row.refused.empty() ? 0 : 1) << result.err;
    for (const std::string& path : row.refused) EXPECT_TRUE(reported_failed(result.err, path)) << path;

    EXPECT_EQ(outside_state(base.path(), kDest), before);
    EXPECT_EQ(read_file(outside + "/canary"), "canary\n");

    const fs::path root = fs::canonical(dest);
    std::set<std::string> seen_files, seen_links;
    for (const std::string& item : everything_below(dest)) {
      const std::string path = dest + "/" + item;
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << item;
      if (S_ISLNK(st.st_mode)) {
        seen_links.insert(item);
        if (row.placed_links.count(item)) continue;
        // Resolved from its target, so that a dangling link is judged by where it leads too.
        const fs::path resolved = fs::weakly_canonical(fs::path(path).parent_path() / fs::read_symlink(path));
        const auto [end, ignored] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        EXPECT_TRUE(end == root.end()) << item << " leads to " << resolved;
        continue;
      }
      EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << item;
      EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH), 0u) << item;
      if (S_ISREG(st.st_mode)) seen_files.insert(item);
    }
    std::set<std::string> want_files, want_links;
    for (const auto& [item, contents] : row.files) {
      want_files.insert(item);
      if (seen_files.count(item)) {
        EXPECT_EQ(read_file(dest + "/" + item), contents) << item;
      }
    }
    for (const auto& [item, target] : row.links) {
      want_links.insert(item);
      if (seen_links.count(item)) {
        EXPECT_EQ(fs::read_symlink(dest + "/" + item), target) << item;
      }
    }
    EXPECT_EQ(seen_files, want_files);
    EXPECT_EQ(seen_links, want_links);
  }
}

// The application extracts a selected folder under a shortened path ("/docs/sub/out" goes to
// CHOSEN/sub/out) and tells the engine the chosen folder. A chosen folder that happens to share
// the removed folder's name ("x/docs") must not be taken for a deeper place: a link two levels
// up from "sub" leaves it, one level up stays inside.
TEST(HostilePaths, LinksAreJudgedAgainstTheChosenFolderNotItsName) {
  const struct {
    const char* archive;
    vo_engine_kind kind;
  } archives[] = {{"paths-mapped.tar", kEngineTar}, {"paths-mapped.zip", kEngineZip}, {"paths-mapped.rar", kEngineRar}};
  for (const auto& [archive, kind] : archives) {
    SCOPED_TRACE(archive);
    TempDir base;
    const std::string chosen = base / "x/docs";
    ASSERT_TRUE(fs::create_directories(chosen + "/sub"));
    auto engine = make_engine(kind, nullptr);
    ASSERT_TRUE(engine->open(fixture(std::string("hostile/") + archive)));
    engine->load_entries();
    engine->extraction_root = chosen;
    for (const char* name : {"out", "in"}) {
      const vo_archive_entry* entry = entry_with_path(*engine, std::string("/docs/sub/") + name);
      ASSERT_NE(entry, nullptr) << name;
      engine->extract_to_file(entry->index, chosen + "/sub/" + name);
    }
    EXPECT_EQ(fs::read_symlink(chosen + "/sub/in"), "../x");
    // Refused, or (ZIP) kept as a file holding the target: never a link.
    EXPECT_FALSE(fs::is_symlink(chosen + "/sub/out"));
    EXPECT_LE(everything_below(base.path()).size(), 5u) << "x, x/docs, x/docs/sub and at most its two members";
  }
}
