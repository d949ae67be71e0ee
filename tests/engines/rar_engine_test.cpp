#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <sstream>

#include "engines/failure_reasons.h"
#include "engines/tar_rar_test_support.h"
#include "engines/tool_listings.h"
#include "engines/vo_rar_archive.h"

using namespace vortel::test;

namespace {

struct Archive {
  const char* name;
  const char* password;
  const char* source;
};

const Archive kArchives[] = {
    {"basic.rar", "", "src"},
    {"rar/plain.rar", "", "rar/src"},
    {"rar/solid.rar", "", "rar/src"},
    {"rar/password.rar", "vortel", "rar/src"},
    {"rar/headers.rar", "vortel", "rar/src"},
    {"rar/unicode-password.rar", "p\u00e4ssw\u00f6rd", "rar/src"},
    {"rar/volumes.part1.rar", "", "rar/src"},
};

void load(vo_rar_archive& engine, const std::string& archive) {
  ASSERT_TRUE(engine.open(archive)) << archive;
  engine.load_entries();
}

}  // namespace

TEST(RarEngine, ListingMatchesRar) {
  for (const Archive& a : kArchives) {
    SCOPED_TRACE(a.name);
    vo_rar_archive engine;
    ScriptedDelegate delegate({a.password});
    attach(engine, delegate);
    load(engine, fixture(a.name));
    const std::vector<ToolEntry> expected = rar_listing(fixture(a.name), a.password);
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < expected.size(); ++i) {
      const ToolEntry& tool = expected[i];
      const bool folder = tool.type == "Directory";
      const vo_archive_entry* entry = entry_with_index(engine, i + 1);
      if (entry == nullptr) {
        // Passed over only when a folder of that path is already listed (implied by a file).
        const vo_archive_entry* listed = entry_with_path(engine, tool.path);
        ASSERT_NE(listed, nullptr) << tool.path;
        EXPECT_TRUE(folder && listed->is_folder) << tool.path;
        continue;
      }
      EXPECT_EQ(entry->path, tool.path);
      EXPECT_EQ(entry->is_folder, folder) << tool.path;
      EXPECT_EQ(entry->mtime, tool.mtime) << tool.path;
      if (!folder) {
        EXPECT_EQ(entry->size, tool.size) << tool.path;
      }
    }
    for (const auto& e : engine.entries) {
      EXPECT_TRUE(e.index == vo_archive_entry::kImpliedIndex || e.index <= expected.size()) << e.path;
    }
  }
}

TEST(RarEngine, NamesDifferingOnlyInAccentsAreBothKept) {
  vo_rar_archive engine;
  load(engine, fixture("rar/plain.rar"));
  for (const char* path : {"/\u00e9.txt", "/\u00e8.txt", "/\u00fcn\u00ef/na\u00efve.txt", "/\u65e5\u672c.txt"}) {
    const vo_archive_entry* entry = entry_with_path(engine, path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_FALSE(entry->is_folder);
  }
  const vo_archive_entry* folder = entry_with_path(engine, "/empty-folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->is_folder);
  EXPECT_NE(folder->index, vo_archive_entry::kImpliedIndex);
}

TEST(RarEngine, ProbeExtractsEveryArchiveLikeItsSource) {
  for (const Archive& a : kArchives) {
    SCOPED_TRACE(a.name);
    TempDir dest;
    // A wrong answer first: it is forgotten and the password asked for again.
    const CommandResult result = probe_extract(fixture(a.name), dest.path(), {"wrong", a.password});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_same_files(dest.path(), fixture(a.source));
  }
}

TEST(RarEngine, WrongFilePasswordIsAskedAgain) {
  struct Case {
    std::deque<std::string> answers;
    bool extracted;
    int requests;
  };
  const Case cases[] = {
      {{"vortel"}, true, 1},
      {{"wrong", "vortel"}, true, 2},
      {{"wrong", "also wrong", "vortel"}, true, 3},
      {{"wrong"}, false, 2},  // the second request gets "" and gives up
      {{}, false, 1},
  };
  for (const Case& c : cases) {
    vo_rar_archive engine;
    ScriptedDelegate delegate(c.answers);
    attach(engine, delegate);
    load(engine, fixture("rar/password.rar"));
    const vo_archive_entry* entry = entry_with_path(engine, "/a.txt");
    ASSERT_NE(entry, nullptr);
    TempDir dest;
    EXPECT_EQ(engine.extract_to_file(entry->index, dest / "a.txt"), c.extracted);
    EXPECT_EQ(delegate.password_requests, c.requests);
    EXPECT_TRUE(engine.password_asked);
    if (c.extracted) {
      EXPECT_EQ(read_file(dest / "a.txt"), read_file(fixture("rar/src/a.txt")));
    } else {
      EXPECT_TRUE(everything_below(dest.path()).empty());
    }
  }
}

TEST(RarEngine, WrongHeaderPasswordIsAskedAgainAtOpen) {
  struct Case {
    std::deque<std::string> answers;
    bool opened;
    int requests;
  };
  const Case cases[] = {
      {{"wrong", "vortel"}, true, 2},
      {{"wrong"}, false, 2},
      {{}, false, 1},
  };
  for (const Case& c : cases) {
    vo_rar_archive engine;
    ScriptedDelegate delegate(c.answers);
    attach(engine, delegate);
    EXPECT_EQ(engine.open(fixture("rar/headers.rar")), c.opened);
    EXPECT_EQ(delegate.password_requests, c.requests);
    if (!c.opened) continue;
    // Listing and extraction reopen the archive with the password already given.
    engine.load_entries();
    EXPECT_NE(entry_with_path(engine, "/big.bin"), nullptr);
    EXPECT_EQ(delegate.password_requests, c.requests);
  }
}

TEST(RarEngine, AscendingExtractionKeepsTheArchiveOpen) {
  TempDir work;
  const std::string archive = work / "solid.rar";
  std::filesystem::copy_file(fixture("rar/solid.rar"), archive);
  vo_rar_archive engine;
  load(engine, archive);
  TempDir dest;
  expect_ascending_extraction_reads_on(engine, archive, fixture("rar/src"), dest.path());
  // An earlier entry reopens the archive and reads it again from the start.
  const vo_archive_entry* first = entry_with_path(engine, "/a.txt");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(engine.extract_to_file(first->index, dest / "a.txt"));
  EXPECT_EQ(read_file(dest / "a.txt"), read_file(fixture("rar/src/a.txt")));
}

TEST(RarEngine, MissingVolumeIsReportedAndFails) {
  const std::string first = fixture("rar/missing/volumes.part1.rar");
  vo_rar_archive engine;
  ScriptedDelegate delegate;
  attach(engine, delegate);
  load(engine, first);
  ASSERT_FALSE(delegate.missing.empty());
  EXPECT_TRUE(ends_with(delegate.missing.front(), "volumes.part2.rar")) << delegate.missing.front();
  const vo_archive_entry* big = entry_with_path(engine, "/big.bin");
  ASSERT_NE(big, nullptr);
  TempDir dest;
  EXPECT_FALSE(engine.extract_to_file(big->index, dest / "big.bin"));
  EXPECT_FALSE(exists(dest / "big.bin"));

  TempDir all;
  const CommandResult result = probe_extract(first, all.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("part missing: " + fixture("rar/missing/volumes.part2.rar")), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("failed: /big.bin"), std::string::npos) << result.err;
}

TEST(RarEngine, LinksLeavingTheDestinationAreRefusedOthersMade) {
  TempDir outer;
  const std::string dest = outer / "dest";
  ASSERT_TRUE(std::filesystem::create_directory(dest));
  const CommandResult result = probe_extract(fixture("rar/links.rar"), dest);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("failed: /absolute\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("failed: /climbing\n"), std::string::npos) << result.err;
  const std::vector<std::string> expected = {"dest",     "dest/hard.txt",      "dest/inside",
                                             "dest/same-1.bin", "dest/same-2.bin", "dest/sub",
                                             "dest/sub/inside-up", "dest/target.txt"};
  EXPECT_EQ(everything_below(outer.path()), expected);
  EXPECT_EQ(read_file(dest + "/hard.txt"), "target\n");
  EXPECT_EQ(read_file(dest + "/same-2.bin"), read_file(dest + "/same-1.bin"));
  EXPECT_EQ(read_file(dest + "/same-2.bin").size(), 70000u);
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/inside"), "target.txt");
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/sub/inside-up"), "../target.txt");
  EXPECT_EQ(read_file(dest + "/sub/inside-up"), "target\n");
}

TEST(RarEngine, OpensOnlyRarArchives) {
  vo_rar_archive engine;
  EXPECT_TRUE(engine.open(fixture("rar/solid.rar")));
  EXPECT_TRUE(engine.close());
  EXPECT_FALSE(engine.open(fixture("basic.zip")));
  EXPECT_FALSE(engine.open(fixture("basic.tar.gz")));
  EXPECT_FALSE(engine.open(fixture("no-such-file.rar")));
  EXPECT_FALSE(engine.extract_to_file(0, "/nonexistent/x"));
}

TEST(RarEngine, NonAsciiArchivePathsWorkInEveryLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    TempDir work;
    const std::string folder = work / "v\u00f6lumes \u65e5\u672c";
    std::filesystem::create_directory(folder);
    for (int part = 1; part <= 4; ++part) {
      const std::string name = "/volumes.part" + std::to_string(part) + ".rar";
      std::filesystem::copy_file(fixture("rar" + name), folder + name);
    }
    vo_rar_archive engine;
    load(engine, folder + "/volumes.part1.rar");
    const vo_archive_entry* big = entry_with_path(engine, "/big.bin");
    ASSERT_NE(big, nullptr);
    const std::string dest = folder + "/\u00e9t\u00e9.bin";
    ASSERT_TRUE(engine.extract_to_file(big->index, dest));
    EXPECT_EQ(read_file(dest), read_file(fixture("rar/src/big.bin")));
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(RarEngine, HeadersThatCrashUnrarOrCostMinutesAreRefused) {
  // Found by fuzzing. unrar's library crashes on all but the last: the second also breaks its
  // main header, after which unrar reads on where that header left it; the next four hide the
  // same record behind a self-extractor's bytes (behind an old signature or one of an unknown
  // version that unrar passes over, or behind a signature inside the first bytes, which unrar
  // does not search); in the seventh the encryption record ends before its key derivation count,
  // which unrar reads anyway; in the eighth an overlong number (read as 0) comes before it. The last two ask for 2^24 rounds of
  // key derivation, half a minute per password attempt; in the last, behind encryption settings
  // of a later version, which unrar passes over.
  for (const char* name : {"main-metadata-empty-name.rar", "kdf-count-above-24.rar", "sfx-kdf-count-above-24.rar",
                           "sfx-behind-old-signature-kdf.rar", "sfx-behind-unknown-signature-kdf.rar",
                           "signature-inside-first-bytes-kdf.rar",
                           "kdf-count-past-record-end.rar", "kdf-count-after-overlong-number.rar", "kdf-count-24.rar",
                           "later-encryption-version-then-kdf-count-24.rar"}) {
    SCOPED_TRACE(name);
    vo_rar_archive engine;
    EXPECT_FALSE(engine.open(source_dir() + "/tests/fuzz/regressions/rar/" + name));
  }
}

// When no engine opens a path, the probe gives the system's reason for a path that cannot be
// read, and nothing from an engine that does not recognise the file.
TEST(RarEngine, ProbeGivesOnlyTheReasonsThatApply) {
  struct Case {
    std::string path;
    const char* expected;  // in the probe's standard error, "" for none
  };
  const Case cases[] = {
      {fixture("audit/no-such-file.rar"), "No such file or directory"},
      {fixture("audit/src/a.txt"), ""},
      {fixture("rar/plain.rar"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CommandResult result = run_command({probe_path(), "list", c.path});
    const bool opens = ends_with(c.path, "plain.rar");
    EXPECT_EQ(result.exit_code, opens ? 0 : 1) << result.err;
    if (*c.expected) {
      EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find("Engine: "), std::string::npos) << result.err;
    vo_rar_archive engine;
    EXPECT_EQ(engine.open(c.path), opens);
    if (!opens) {
      EXPECT_EQ(vortel::reason::text(engine.last_failure), c.expected);
    }
  }
}
