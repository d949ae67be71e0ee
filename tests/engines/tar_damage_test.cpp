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

// A pax header claiming more than the file holds: libarchive cannot read past it, so the listing
// keeps the member before it and says it was cut short.
TEST(TarDamage, OversizedPaxHeaderIsReported) {
  vo_uni_archive engine;
  ASSERT_TRUE(engine.open(damage("pax-claim.tar")));
  engine.load_entries();
  EXPECT_EQ(listed_paths(engine), Paths{"/first.txt"});
  EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::damaged);
}

// Zero bytes after the end of the compressed stream are padding, after bzip2 as after gzip and
// xz; a compressed stream cut short before a whole tar header came out of it is the tar engine's
// and reported as damaged, while a whole gzip stream of something else is not its to open.
TEST(TarDamage, CompressedStreamPaddingAndEarlyCuts) {
  struct Case {
    const char* archive;
    bool opens;
    bool damaged;
    Paths extracted;
  };
  const Paths both = {"/a.txt", "/b.bin"};
  const Case cases[] = {
      {"two.tar.gz", true, false, both},     {"two.tar.bz2", true, false, both},
      {"two.tar.xz", true, false, both},     {"padded.tar.gz", true, false, both},
      {"padded.tar.bz2", true, false, both}, {"padded.tar.xz", true, false, both},
      // The stream's check lies past the cut, so nothing it decoded is vouched for: even the
      // small first member, whole before the cut, is not passed off as extracted (a flipped byte
      // can end a deflate stream early just the same, with wrong data before the end).
      {"cut-early.tar.gz", true, true, {}},  {"cut-early.tar.bz2", true, true, {}},
      {"cut-early.tar.xz", true, true, {}},  {"text.gz", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = fixture(std::string("audit/") + c.archive);
    vo_uni_archive engine;
    ASSERT_EQ(engine.open(archive), c.opens);
    if (!c.opens) {
      EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::none);
      continue;
    }
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, c.damaged ? vo_failure_kind::damaged : vo_failure_kind::none);
    TempDir dest;
    Paths extracted;
    for (const auto& e : engine.entries) {
      const std::string to = dest / last_path_component(e.path);
      if (engine.extract_to_file(e.index, to)) {
        EXPECT_EQ(read_file(to), read_file(fixture("audit/src" + e.path))) << e.path;
        extracted.push_back(e.path);
      }
    }
    EXPECT_EQ(extracted, c.extracted);
    const CommandResult probe = run_command({probe_path(), "list", archive});
    EXPECT_EQ(probe.exit_code, c.damaged ? 1 : 0) << probe.err;
    EXPECT_EQ(probe.out.find("engine: 2 "), 0u) << probe.out;
  }
}

// A pax record whose length does not match it is damage, as GNU tar reports it; the listing keeps
// what it read. Its honest twin lists without a report.
TEST(TarDamage, PaxRecordWithALyingLengthIsReported) {
  struct Case {
    const char* archive;
    vo_failure_kind kind;
  };
  const Case cases[] = {{"pax-honest.tar", vo_failure_kind::none}, {"pax-lie.tar", vo_failure_kind::damaged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_uni_archive engine;
    ASSERT_TRUE(engine.open(fixture(std::string("audit/") + c.archive)));
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, c.kind);
    EXPECT_EQ(engine.entries.size(), 2u);
  }
}
