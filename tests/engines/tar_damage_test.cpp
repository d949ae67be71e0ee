#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tar_rar_test_support.h"
#include "engines/vo_uni_archive.h"

using namespace vortel::test;

namespace {

std::string damage(const std::string& name) { return fixture("damage/" + name); }

std::vector<std::string> listed_paths(const vo_archive_handler& engine) {
  std::vector<std::string> paths;
  for (const auto& e : engine.entries) paths.push_back(e.path);
  return paths;
}

struct Outcome {
  std::vector<std::string> extracted;  // paths whose extraction succeeded, with the right contents
  std::vector<std::string> failed;     // paths whose extraction failed as damaged
};

// Lists the archive and extracts every file in archive order into a fresh folder.
Outcome list_and_extract(vo_uni_archive& engine, const std::string& archive) {
  Outcome outcome;
  EXPECT_TRUE(engine.open(archive));
  engine.load_entries();
  TempDir dest;
  for (const auto& e : engine.entries) {
    const std::string to = dest / last_path_component(e.path);
    if (engine.extract_to_file(e.index, to)) {
      EXPECT_EQ(read_file(to), read_file(damage("src" + e.path))) << e.path;
      outcome.extracted.push_back(e.path);
    } else {
      EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::damaged) << e.path;
      EXPECT_FALSE(exists(to)) << e.path;
      outcome.failed.push_back(e.path);
    }
  }
  return outcome;
}

using Paths = std::vector<std::string>;

}  // namespace

// A check of the compressed stream that fails makes the listing say so and every member the
// failed check covers fail as damaged; the intact twins list and extract in full.
TEST(TarDamage, CompressedStreamChecks) {
  struct Case {
    const char* archive;
    bool listing_damaged;
    Paths extracted;
    Paths failed;
  };
  const Paths all = {"/a.txt", "/b.bin", "/c.txt"};
  const Case cases[] = {
      {"three.tar.gz", false, all, {}},
      {"three.tar.bz2", false, all, {}},
      {"three.tar.xz", false, all, {}},
      {"gz-multi-ok.tar.gz", false, all, {}},
      {"gz-crc.tar.gz", true, {}, all},
      {"gz-length.tar.gz", true, {}, all},
      {"gz-multi-bad.tar.gz", true, {"/a.txt", "/b.bin"}, {"/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_uni_archive engine;
    const Outcome outcome = list_and_extract(engine, damage(c.archive));
    EXPECT_EQ(listed_paths(engine), all);
    EXPECT_EQ(outcome.extracted, c.extracted);
    EXPECT_EQ(outcome.failed, c.failed);
    vo_uni_archive relisted;
    ASSERT_TRUE(relisted.open(damage(c.archive)));
    relisted.load_entries();
    EXPECT_EQ(relisted.last_failure.kind, c.listing_damaged ? vo_failure_kind::damaged : vo_failure_kind::none);
  }
}

// Damage in the tar headers: the listing keeps what it read, goes on past a header whose checksum
// fails, and reports the damage.
TEST(TarDamage, HeaderDamageIsReported) {
  struct Case {
    const char* archive;
    Paths listed;
    vo_failure_kind kind;
  };
  const Case cases[] = {
      {"three.tar", {"/a.txt", "/b.bin", "/c.txt"}, vo_failure_kind::none},
      {"cut-header.tar", {"/a.txt"}, vo_failure_kind::damaged},
      {"bad-checksum.tar", {"/a.txt", "/c.txt"}, vo_failure_kind::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_uni_archive engine;
    const Outcome outcome = list_and_extract(engine, damage(c.archive));
    EXPECT_EQ(listed_paths(engine), c.listed);
    EXPECT_EQ(outcome.extracted, c.listed);
    vo_uni_archive relisted;
    ASSERT_TRUE(relisted.open(damage(c.archive)));
    relisted.load_entries();
    EXPECT_EQ(relisted.last_failure.kind, c.kind);
  }
}
