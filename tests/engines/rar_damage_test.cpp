#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tar_rar_test_support.h"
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
