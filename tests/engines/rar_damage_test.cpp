#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tar_rar_test_support.h"
#include "engines/failure_reasons.h"
#include "engines/vo_rar_archive.h"

using namespace vortel::test;

// Header damage that unrar passes over while listing (a header checksum that fails, encrypted
// headers cut short, a damaged main header) is reported with what was listed; the intact twins
// list in full without a report.
TEST(RarDamage, ListingReportsHeaderDamage) {
  struct Case {
    const char* archive;
    bool damaged;
  };
  const Case cases[] = {
      {"three.rar", false},
      {"enc.rar", false},
      {"flip-file-header.rar", true},
      {"flip-main.rar", true},
      {"enc-cut.rar", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_rar_archive engine;
    engine.password = "secret";
    ASSERT_TRUE(engine.open(fixture(std::string("damage/") + c.archive)));
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, c.damaged ? vo_failure_kind::damaged : vo_failure_kind::none);
    if (!c.damaged) {
      EXPECT_EQ(engine.entries.size(), 3u);
    }
    EXPECT_LE(engine.entries.size(), 3u);
  }
}

// A later volume given first is refused from its own flags, under its set's name or renamed, and
// the first volume is reported missing (for a renamed one, the first volume of a set under its
// name); the first volume opens the whole set.
TEST(RarDamage, LaterVolumeGivenFirstIsRefused) {
  struct Case {
    const char* archive;
    bool opens;
    const char* missing;  // the name reported missing, "" for none
  };
  const Case cases[] = {
      {"set.part1.rar", true, ""},
      {"set.part2.rar", false, "set.part1.rar"},
      {"renamed.rar", false, "renamed.part1.rar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_rar_archive engine;
    ScriptedDelegate delegate;
    attach(engine, delegate);
    EXPECT_EQ(engine.open(fixture(std::string("audit/") + c.archive)), c.opens);
    const std::vector<std::string> missing =
        *c.missing ? std::vector<std::string>{fixture(std::string("audit/") + c.missing)} : std::vector<std::string>{};
    EXPECT_EQ(delegate.missing, missing);
    if (c.opens) {
      engine.load_entries();
      EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::none);
      EXPECT_NE(entry_with_path(engine, "/big.bin"), nullptr);
      EXPECT_NE(entry_with_path(engine, "/small.txt"), nullptr);
    } else {
      EXPECT_EQ(engine.last_failure.code, vo_reason::missing_part) << vortel::reason::text(engine.last_failure);
    }
  }
}

// Encrypted headers cut short: the listing reports the damage, and a member that cannot be read
// fails as damaged without asking for the password again; the whole archive lists and extracts.
TEST(RarDamage, CutEncryptedHeadersAreDamage) {
  struct Case {
    const char* archive;
    bool damaged;
  };
  const Case cases[] = {{"enc.rar", false}, {"enc-cut-middle.rar", true}, {"enc-cut-end.rar", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_rar_archive engine;
    ScriptedDelegate delegate;
    attach(engine, delegate);
    engine.password = "secret";
    ASSERT_TRUE(engine.open(fixture(std::string("audit/") + c.archive)));
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, c.damaged ? vo_failure_kind::damaged : vo_failure_kind::none);
    if (!c.damaged) {
      EXPECT_EQ(engine.entries.size(), 3u);
    }
    TempDir dest;
    for (const auto& e : engine.entries) {
      const std::string to = dest / last_path_component(e.path);
      if (engine.extract_to_file(e.index, to)) {
        EXPECT_EQ(read_file(to), read_file(fixture("audit/src/vol" + e.path))) << e.path;
      } else {
        EXPECT_TRUE(c.damaged) << e.path;
        EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::damaged) << e.path << ": " << vortel::reason::text(engine.last_failure);
      }
    }
    EXPECT_EQ(delegate.password_requests, 0);
  }
}
