#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/path_text.h"
#include "common/safe_fs.h"
#include "common/sevenz_aes_key.h"
#include "common/unique_fd.h"
#include "common/utf.h"
#include "support/crash_support.h"
#include "support/test_support.h"

using vortel::test::TempDir;

TEST(Crc32, KnownValuesAndPieces) {
  EXPECT_EQ(vortel::crc32_update(0, "", 0), 0u);
  EXPECT_EQ(vortel::crc32_update(0, "123456789", 9), 0xCBF43926u);
  const uint32_t first = vortel::crc32_update(0, "1234", 4);
  EXPECT_EQ(vortel::crc32_update(first, "56789", 5), 0xCBF43926u);
}

TEST(Utf, RoundTripsAndRepairs) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool valid;
  };
  const Case cases[] = {
      {"plain", u"plain", true},
      {"caf\xC3\xA9", u"caf\u00e9", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},  // surrogate pair
      {"\xEF\xBF\xBD", u"\uFFFD", true},           // a real U+FFFD is valid
      {"a\xFFz", u"a\uFFFDz", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},  // encoded surrogate
      {"\xE6\x97", u"\uFFFD\uFFFD", false},          // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(vortel::is_valid_utf8(c.utf8), c.valid);
    EXPECT_EQ(vortel::utf8_to_utf16(c.utf8), c.utf16);
    if (c.valid) {
      EXPECT_EQ(vortel::utf16_to_utf8(c.utf16), c.utf8);
    }
  }
  EXPECT_EQ(vortel::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(vortel::utf8_to_utf16le_bytes("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
  EXPECT_EQ(vortel::utf16le_bytes_to_utf8(std::string("A\0\xE9\0", 4)), "A\xC3\xA9");
}

// A file name's bytes survive the trip through UTF-16; valid UTF-8 reads as plain text.
TEST(Utf, FileNamesKeepTheirBytes) {
  struct Case {
    std::string bytes;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"/tmp/caf\xC3\xA9.zip", u"/tmp/caf\u00e9.zip"},
      {"\xEF\xBF\xBD", u"\uFFFD"},                                   // a real U+FFFD stays one
      {"/tmp/caf\xE9.zip", u"/tmp/caf\xDCE9.zip"},                   // Latin-1
      {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},                       // encoded surrogate
      {"\xC0\xAF\xE6\x97", u"\xDCC0\xDCAF\xDCE6\xDC97"},             // overlong, truncated
      {"\xF0\x9F\x98\x80\x80", u"\U0001F600\xDC80"},                 // a pair, then a stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(vortel::file_name_to_utf16(c.bytes), c.utf16);
    EXPECT_EQ(vortel::utf16_to_file_name(c.utf16), c.bytes);
  }
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  EXPECT_EQ(vortel::utf16_to_file_name(vortel::file_name_to_utf16(every)), every);
}

TEST(SevenZipAesKey, MatchesIndependentSha256) {
  struct Case {
    std::string password, salt;
    unsigned power;
    std::string hex;
  };
  // Expected values from Python's hashlib over the same rounds.
  const Case cases[] = {
      {"secret", "", 19, "6511f1507a3c2a982ae6def4f65818ed6cf242651aca19d15cebc6a67ae2891d"},
      {"p\xC3\xA4sschw\xC3\xB6rd\xF0\x9F\x98\x80", "\x01\x02\x03", 5,
       "5dbe42fc89cce13206693f10fbd53db816e8d6fcac6bd55270b32e1032c2479e"},
      {"", "", 0, "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
  };
  for (const auto& c : cases) {
    vortel::SevenZipAesKey key{};
    ASSERT_TRUE(vortel::derive_sevenz_aes_key(c.password, c.salt, c.power, key));
    char hex[65];
    for (size_t i = 0; i < key.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    EXPECT_EQ(std::string(hex), c.hex) << c.password;
  }
  vortel::SevenZipAesKey key{};
  EXPECT_FALSE(vortel::derive_sevenz_aes_key("x", "", 40, key)) << "a hostile round count is refused";
  ASSERT_TRUE(vortel::derive_sevenz_aes_key("ab", "s", 0x3F, key));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.data()), 6), std::string("sa\0b\0\0", 6));
}

TEST(SafeFs, RelativePathRule) {
  const std::pair<const char*, bool> cases[] = {
      {"a", true}, {"a/b/c.txt", true}, {"", false}, {"/abs", false}, {"a/../b", false},
      {"..", false}, {"a//b", false}, {"./a", false}, {"a/", false}, {"..a/b..", true},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(vortel::fs::is_safe_relative_path(path), safe) << path;
}

TEST(SafeFs, MakeDirsNeverFollowsLinks) {
  TempDir root, outside;
  ASSERT_TRUE(vortel::fs::make_dirs_below(root.path(), "a/b/c"));
  struct stat st {};
  EXPECT_EQ(::stat((root / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_TRUE(vortel::fs::make_dirs_below(root.path(), "a/b/c")) << "existing folders are fine";

  ASSERT_EQ(::symlink(outside.path().c_str(), (root / "link").c_str()), 0);
  EXPECT_FALSE(vortel::fs::make_dirs_below(root.path(), "link/x"));
  EXPECT_FALSE(vortel::test::exists(outside / "x"));
  EXPECT_FALSE(vortel::fs::make_dirs_below(root.path(), "a/../../escape"));
  EXPECT_FALSE(vortel::test::exists(root / "../escape"));
  vortel::test::write_file(root / "file", "x");
  EXPECT_FALSE(vortel::fs::make_dirs_below(root.path(), "file/x"));
}

TEST(SafeFs, AtomicFileAppearsOnlyOnCommit) {
  TempDir dir;
  const std::string target = dir / "out.txt";
  vortel::test::write_file(target, "old");
  {
    vortel::fs::AtomicFile file(target);
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.write_all("new data", 8));
    EXPECT_EQ(vortel::test::read_file(target), "old");
  }  // dropped without commit
  EXPECT_EQ(vortel::test::read_file(target), "old");
  EXPECT_EQ(vortel::test::tree_files(dir.path()).size(), 1u) << "no temporary file is left";

  vortel::fs::AtomicFile file(target);
  ASSERT_TRUE(file.write_all("new data", 8));
  ASSERT_TRUE(file.commit(0644, true));
  EXPECT_EQ(vortel::test::read_file(target), "new data");

  // A link planted at the final name is replaced, never written through.
  TempDir outside;
  vortel::test::write_file(outside / "victim", "keep");
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / "planted").c_str()), 0);
  vortel::fs::AtomicFile over_link(dir / "planted");
  ASSERT_TRUE(over_link.write_all("x", 1));
  ASSERT_TRUE(over_link.commit());
  EXPECT_EQ(vortel::test::read_file(outside / "victim"), "keep");
  EXPECT_EQ(vortel::test::read_file(dir / "planted"), "x");
}

TEST(SafeFs, AtomicFileInPlaceOnlyForNewNames) {
  TempDir dir;
  const std::string fresh = dir / "fresh.txt";
  {
    vortel::fs::AtomicFile file(fresh, true);
    ASSERT_TRUE(file.write_all("partial", 7));
  }  // a failed extraction leaves nothing under the name
  EXPECT_TRUE(vortel::test::tree_files(dir.path()).empty());
  {
    vortel::fs::AtomicFile file(fresh, true);
    ASSERT_TRUE(file.write_all("whole", 5));
    ASSERT_TRUE(file.commit(0640, false, true));
  }
  EXPECT_EQ(vortel::test::read_file(fresh), "whole");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // An existing file keeps its content until the new one is complete, and is kept when the new
  // one is dropped.
  {
    vortel::fs::AtomicFile file(fresh, true);
    ASSERT_TRUE(file.write_all("newer", 5));
    EXPECT_EQ(vortel::test::read_file(fresh), "whole");
  }
  EXPECT_EQ(vortel::test::read_file(fresh), "whole");
  EXPECT_EQ(vortel::test::tree_files(dir.path()).size(), 1u);

  // A link planted at the name, dangling or not, is replaced, never written through.
  TempDir outside;
  vortel::test::write_file(outside / "victim", "keep");
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / "planted").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "absent").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"planted", "dangling"}) {
    vortel::fs::AtomicFile file(dir / name, true);
    ASSERT_TRUE(file.write_all("x", 1));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(vortel::test::read_file(dir / name), "x");
  }
  EXPECT_EQ(vortel::test::read_file(outside / "victim"), "keep");
  EXPECT_FALSE(vortel::test::exists(outside / "absent"));
}

TEST(SafeFs, UnnamedUntilCommitted) {
  TempDir dir;
  const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
  if (probe < 0) GTEST_SKIP() << "no O_TMPFILE here";
  ::close(probe);
  const std::string target = dir / "out.txt";
  vortel::test::write_file(target, "old");
  for (const std::string& name : {target, dir / "new.txt"}) {
    vortel::fs::AtomicFile file(name);
    ASSERT_TRUE(file.write_all("new", 3));
    EXPECT_TRUE(file.temp_path().empty());
    EXPECT_EQ(vortel::test::tree_files(dir.path()).size(), 1u) << "nothing named yet";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(vortel::test::read_file(name), "new");
  }
  EXPECT_EQ(vortel::test::tree_files(dir.path()).size(), 2u);
}

namespace {

bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Runs the body once the fast way (openat2, unnamed files) and once the portable way.
class BothWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { vortel::fs::force_portable_fallback(GetParam()); }
  void TearDown() override { vortel::fs::force_portable_fallback(false); }
};

std::string way_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Portable" : "Fast"; }

}  // namespace

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    vortel::fs::UniqueFd first(raw);
    vortel::fs::UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    vortel::fs::UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open_descriptor(raw));
  }
  EXPECT_FALSE(is_open_descriptor(raw)) << "closed when its owner went";

  vortel::fs::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(is_open_descriptor(released));
  vortel::fs::UniqueFd replaced(released);
  replaced.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(is_open_descriptor(released)) << "reset closes the old one";
  EXPECT_TRUE(replaced.close());
  EXPECT_FALSE(replaced.valid());
  EXPECT_TRUE(replaced.close()) << "closing nothing is no failure";
}

TEST_P(BothWays, WalkerNeverFollowsLinksNorClimbs) {
  TempDir root, outside;
  ASSERT_TRUE(vortel::fs::make_dirs_below(root.path(), "a/b"));
  vortel::test::write_file(root / "a/b/file", "data");
  vortel::test::write_file(outside / "secret", "secret");
  ASSERT_EQ(::symlink(outside.path().c_str(), (root / "a/out").c_str()), 0);
  ASSERT_EQ(::symlink("b", (root / "a/inside").c_str()), 0);
  ASSERT_EQ(::symlink("file", (root / "a/b/alias").c_str()), 0);
  ASSERT_EQ(::mkfifo((root / "a/fifo").c_str(), 0600), 0);
  struct Case {
    const char* relative;
    bool folder_opens;
    bool opens;  // as anything
  };
  const Case cases[] = {
      {"", true, false},           {"a", true, true},           {"a/b", true, true},
      {"./a//b/.", true, true},    {"a/b/file", false, true},   {"a/out", false, false},
      {"a/out/secret", false, false}, {"a/inside", false, false}, {"a/inside/file", false, false},
      {"a/b/alias", false, false}, {"a/../a", false, false},    {"a/b/../file", false, false},
      {"../x", false, false},      {"missing", false, false},   {"a/b/file/x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(vortel::fs::open_folder_below(root.path(), c.relative, false).valid(), c.folder_opens);
    EXPECT_EQ(vortel::fs::open_below(root.path(), c.relative, O_RDONLY).valid(), c.opens);
  }
  const vortel::fs::UniqueFd fifo = vortel::fs::open_below(root.path(), "a/fifo", O_RDONLY | O_NONBLOCK);
  EXPECT_TRUE(fifo.valid()) << "what is at the end is the caller's to judge";
  EXPECT_EQ(vortel::fs::open_below(root.path(), std::string("a/b/file\0x", 10), O_RDONLY).get(), -1);
}

TEST_P(BothWays, WalkerSaysWhichFoldersItMade) {
  TempDir root, outside;
  ASSERT_TRUE(vortel::fs::make_dirs_below(root.path(), "kept"));
  std::vector<std::string> made;
  const auto record = [&](const std::string& path) { made.push_back(path); };
  EXPECT_TRUE(vortel::fs::open_folder_below(root.path(), "kept/x/y", true, record).valid());
  EXPECT_EQ(made, (std::vector<std::string>{"kept/x", "kept/x/y"}));
  made.clear();
  EXPECT_TRUE(vortel::fs::open_folder_below(root.path(), "kept/x/y", true, record).valid());
  EXPECT_TRUE(made.empty()) << "existing folders are not reported";

  ASSERT_EQ(::symlink(outside.path().c_str(), (root / "link").c_str()), 0);
  EXPECT_FALSE(vortel::fs::open_folder_below(root.path(), "link/new", true, record).valid());
  EXPECT_FALSE(vortel::fs::open_folder_below(root.path(), "kept/../../escape", true, record).valid());
  EXPECT_TRUE(made.empty());
  EXPECT_TRUE(vortel::test::tree_files(outside.path()).empty());
  EXPECT_FALSE(vortel::test::exists(outside / "new"));
}

TEST(SafeFs, HiddenSiblingNames) {
  TempDir dir;
  const std::string long_name(255, 'n');
  struct Case {
    std::string path;
    std::string prefix;  // what the name starts with
  };
  const Case cases[] = {
      {dir / "out.zip", dir / ".out.zip.vortel-"},
      {"bare.txt", ".bare.txt.vortel-"},
      {dir / long_name, dir / ("." + long_name.substr(0, 200) + ".vortel-")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string name = vortel::fs::hidden_sibling(c.path);
    ASSERT_EQ(name.size(), c.prefix.size() + 12);
    EXPECT_EQ(name.compare(0, c.prefix.size(), c.prefix), 0);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", c.prefix.size()), std::string::npos);
    EXPECT_NE(vortel::fs::hidden_sibling(c.path), name) << "a fresh name each time";
  }
  std::set<std::string> created;
  for (int i = 0; i < 4; ++i) {
    std::string name;
    const vortel::fs::UniqueFd fd = vortel::fs::create_hidden_sibling(dir / "out.zip", name);
    ASSERT_TRUE(fd.valid());
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    created.insert(name);
  }
  EXPECT_EQ(created.size(), 4u);
}

// Extraction passes in_place_when_new: a new file still has no name until it is complete, so a
// killed process leaves nothing that looks extracted.
TEST_P(BothWays, NewFileHasNoNameUntilCommitted) {
  TempDir dir;
  const bool unnamed = !GetParam() && vortel::test::unnamed_files_supported(dir.path());
  if (!GetParam() && !unnamed) GTEST_SKIP() << "no O_TMPFILE here";
  const std::string fresh = dir / "fresh.bin";
  {
    vortel::fs::AtomicFile file(fresh, true);
    ASSERT_TRUE(file.write_all("partial", 7));
    EXPECT_EQ(vortel::test::exists(fresh), !unnamed);
    ASSERT_TRUE(file.commit(0644));
  }
  EXPECT_EQ(vortel::test::read_file(fresh), "partial");
  EXPECT_EQ(vortel::test::tree_files(dir.path()).size(), 1u);
  if (!unnamed) return;  // the portable way creates the new name at once, as it always did

  const std::string big = vortel::test::random_bytes(4 << 20, 3);
  ASSERT_TRUE(vortel::test::run_and_kill_midway([&] {
    vortel::fs::AtomicFile file(dir / "killed.bin", true);
    if (file.write_all(big.data(), big.size() / 2)) vortel::test::kill_me_here();
  }));
  EXPECT_EQ(vortel::test::names_in(dir.path()), std::vector<std::string>{"fresh.bin"});
}

namespace {

// Records what the writers tell the journal, and checks each name is told before it exists.
class RecordingJournal : public vortel::fs::HiddenSiblingJournal {
 public:
  RecordingJournal() { vortel::fs::set_hidden_sibling_journal(this); }
  ~RecordingJournal() { vortel::fs::clear_hidden_sibling_journal(this); }
  void will_create(const std::string& path) override {
    if (vortel::test::exists(path)) made_before_told.push_back(path);
    told.push_back(path);
    live.insert(path);
  }
  void gone(const std::string& path) override { live.erase(path); }

  std::vector<std::string> told;
  std::vector<std::string> made_before_told;
  std::set<std::string> live;
};

}  // namespace

// Every hidden sibling is told to the journal by its full path before it is made and again once
// it has gone; small new files, written in place, make none, so extracting many of them costs
// the journal nothing.
TEST_P(BothWays, JournalHearsOfEveryHiddenSibling) {
  TempDir dir;
  RecordingJournal journal;
  const std::string existing = dir / "existing.txt";
  vortel::test::write_file(existing, "old");

  for (int i = 0; i < 100; ++i) {
    vortel::fs::AtomicFile file(dir / ("small-" + std::to_string(i)), true, 3);
    ASSERT_TRUE(file.write_all("new", 3));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_TRUE(journal.told.empty());

  {
    vortel::fs::AtomicFile replaced(existing);
    ASSERT_TRUE(replaced.write_all("new", 3));
    ASSERT_TRUE(replaced.commit());
  }
  {
    vortel::fs::AtomicFile dropped(existing);
    ASSERT_TRUE(dropped.write_all("dropped", 7));
  }
  EXPECT_EQ(vortel::test::read_file(existing), "new");
  // The portable way names the file at once; the fast way only to rename it over the old one.
  EXPECT_EQ(journal.told.size(), GetParam() ? 2u : 1u);
  for (const std::string& path : journal.told) {
    EXPECT_EQ(path.rfind(dir.path() + "/.existing.txt.vortel-", 0), 0u) << path;
    EXPECT_TRUE(vortel::fs::is_hidden_sibling_name(path)) << path;
  }
  EXPECT_TRUE(journal.made_before_told.empty());
  EXPECT_TRUE(journal.live.empty()) << "each told again once gone";

  std::string made;
  ASSERT_TRUE(vortel::fs::create_hidden_sibling(dir / "test.7z", made).valid());
  EXPECT_EQ(journal.live, std::set<std::string>{made});
  vortel::fs::remove_hidden_sibling(made);
  EXPECT_TRUE(journal.live.empty());
  EXPECT_FALSE(vortel::test::exists(made));

  // A link's hidden name is not journaled: the sweep never removes links.
  journal.told.clear();
  EXPECT_FALSE(vortel::fs::hidden_link_name(dir / "link").empty());
  EXPECT_TRUE(journal.told.empty());
  for (const char* name : {".a.vortel-0123456789a", ".a.vortel-0123456789aB", "a.vortel-0123456789ab", "..vortel-0123456789ab"}) {
    EXPECT_FALSE(vortel::fs::is_hidden_sibling_name(dir / name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(SafeFs, BothWays, ::testing::Bool(), way_name);

TEST(SafeFs, FinalLinkTarget) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("sub/second", (dir / "first").c_str()), 0);
  ASSERT_EQ(::symlink("../real.zip", (dir / "sub/second").c_str()), 0);
  ASSERT_EQ(::symlink("absent.zip", (dir / "dangling").c_str()), 0);
  EXPECT_EQ(vortel::fs::final_link_target(dir / "first"), dir / "sub/../real.zip");
  EXPECT_EQ(vortel::fs::final_link_target(dir / "dangling"), dir / "absent.zip");
  EXPECT_EQ(vortel::fs::final_link_target(dir / "plain.zip"), dir / "plain.zip");
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  EXPECT_EQ(vortel::fs::final_link_target(dir / "loop"), dir / "loop");
}

TEST(PathText, Table) {
  const std::pair<const char*, const char*> parents[] = {
      {"/a/b/c", "/a/b"}, {"/x", ""}, {"/a/b/", "/a/b"}, {"abc", ""}, {"/", ""}, {"a/b", "a"}};
  for (const auto& [in, out] : parents) EXPECT_EQ(parent_path(in), out) << in;
  const std::pair<const char*, const char*> lasts[] = {{"/a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"/a/", ""}};
  for (const auto& [in, out] : lasts) EXPECT_EQ(last_path_component(in), out) << in;
  EXPECT_TRUE(ends_with("abc", ""));
  EXPECT_TRUE(ends_with("abc", "bc"));
  EXPECT_TRUE(ends_with("abc", "abc"));
  EXPECT_FALSE(ends_with("bc", "abc"));
  EXPECT_FALSE(ends_with("abc", "ab"));
}
