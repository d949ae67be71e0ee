#include <gtest/gtest.h>

#include <string>

#include "engines/failure_reasons.h"
#include "engines/tar_rar_test_support.h"
#include "engines/vo_zip_archive.h"

using namespace vortel::test;

// Members that share stored bytes (the same local header again and again, or one member's data
// holding the next member whole) are listed but never extracted; members that merely sit next to
// each other, an empty one and a name used twice are not taken for overlap.
TEST(ZipOverlap, OverlappingMembersAreRefused) {
  struct Case {
    const char* archive;
    size_t members;
    bool refused;
  };
  const Case cases[] = {
      {"hostile/zip-overlap-same.zip", 300, true},
      {"hostile/zip-overlap-quoted.zip", 2, true},
      {"hostile/zip-share-nothing.zip", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(fixture(c.archive)));
    engine.load_entries();
    EXPECT_EQ(engine.entries.size(), c.members);
    TempDir dest;
    for (const auto& e : engine.entries) {
      const std::string to = dest / std::to_string(e.index);
      EXPECT_EQ(engine.extract_to_file(e.index, to), !c.refused) << e.path;
      if (c.refused) {
        EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::unsafe);
        EXPECT_EQ(vortel::reason::text(engine.last_failure), "members overlap (possible ZIP bomb)");
      }
    }
    if (c.refused) {
      EXPECT_TRUE(everything_below(dest.path()).empty());
    }
  }
  vo_zip_archive healthy;
  ASSERT_TRUE(healthy.open(fixture("hostile/zip-share-nothing.zip")));
  healthy.load_entries();
  TempDir dest;
  for (const auto& e : healthy.entries) ASSERT_TRUE(healthy.extract_to_file(e.index, dest / std::to_string(e.index)));
  // The directory lists the members in the reverse of their order in the file.
  EXPECT_EQ(read_file(dest / "0"), "last\n");
  EXPECT_EQ(read_file(dest / "1"), "second\n");
  EXPECT_EQ(read_file(dest / "2"), "first\n");
  EXPECT_EQ(read_file(dest / "3"), "");
  EXPECT_EQ(read_file(dest / "4"), "one\n");
}

// An edit copies members' stored data: refused too, and the archive stays as it was.
TEST(ZipOverlap, EditingIsRefused) {
  TempDir work;
  const std::string archive = work / "quoted.zip";
  const std::string original = read_file(fixture("hostile/zip-overlap-quoted.zip"));
  write_file(archive, original);
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(archive));
  engine.load_entries();
  EXPECT_FALSE(engine.remove_entries({{1, "/b.txt"}}));
  EXPECT_EQ(read_file(archive), original);
  EXPECT_EQ(everything_below(work.path()), std::vector<std::string>{"quoted.zip"});
}
