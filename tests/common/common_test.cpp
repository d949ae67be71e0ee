#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/crc32.h"
#include "common/path_text.h"
#include "common/safe_fs.h"
#include "common/sevenz_aes_key.h"
#include "common/utf.h"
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
