/*
 * Tests the tar engine vo_uni_archive against GNU tar and against the source folders of its
 * fixtures. Listings are read from tar's verbose output and compared entry by entry, by index,
 * with path, kind, size and time. Extraction is checked through the probe tool and through
 * extract_to_file directly. Further cases cover locale-independent names and failure reasons,
 * duplicate and renamed members, truncated and hostile archives, link handling, close, and names
 * that differ only in Unicode normalisation.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

#include "engines/failure_reasons.h"
#include "engines/tar_rar_test_support.h"
#include "engines/vo_uni_archive.h"

using namespace vortel::test;

namespace {

// One entry of GNU tar's listing; mtime is seconds since the epoch, read as UTC.
struct ToolEntry {
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  bool folder = false;
};

// GNU tar's own verbose listing, in header order.
std::vector<ToolEntry> gnu_tar_listing(const std::string& archive) {
  // --full-time and --utc give times to the second in UTC, --quoting-style=literal keeps names
  // unescaped, and --numeric-owner keeps the owner column a single token for the regex.
  const CommandResult result = run_command({"tar", "--list", "--verbose", "--full-time", "--utc",
                                            "--quoting-style=literal", "--numeric-owner", "-f", archive});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Groups: mode string, size, then year, month, day, hour, minute and second, and the rest of the
  // line as the name, spaces included. For example, "-rw-r--r-- 0/0   12 2021-03-04 05:06:07 dir/a
  // b.txt" gives size 12 and path "/dir/a b.txt".
  const std::regex line_form(R"(^(\S+) \S+\s+(\d+) (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (.*)$)");
  std::vector<ToolEntry> list;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) {
      // A line that does not match fails the test but is skipped, so the remaining lines are still
      // compared.
      ADD_FAILURE() << "unexpected listing line: " << line;
      continue;
    }
    std::tm t{};
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, matching
    // --utc, so the machine's time zone cannot shift the result.
    t.tm_year = std::stoi(m[3]) - 1900;
    t.tm_mon = std::stoi(m[4]) - 1;
    t.tm_mday = std::stoi(m[5]);
    t.tm_hour = std::stoi(m[6]);
    t.tm_min = std::stoi(m[7]);
    t.tm_sec = std::stoi(m[8]);
    ToolEntry entry;
    // A mode string starting with 'd' marks a folder.
    entry.folder = m[1].str()[0] == 'd';
    entry.size = std::stoull(m[2]);
    entry.mtime = timegm(&t);
    // A leading "/" is added to match engine paths, and the trailing "/" tar prints on folders is
    // dropped; a bare "/" is left as it is.
    entry.path = "/" + m[9].str();
    if (entry.path.size() > 1 && entry.path.back() == '/') entry.path.pop_back();
    list.push_back(entry);
  }
  return list;
}

// Names starting with "tar/" take their source folder from tar/src and all others from src, as
// chosen by source_of.
const char* const kArchives[] = {"basic.tar",       "basic.tar.gz",    "basic.tar.bz2",  "basic.tar.xz",
                                 "tar/gnu.tar.gz",  "tar/gnu.tar.bz2", "tar/pax.tar.xz", "tar/pax.tar.gz",
                                 "tar/dup.tar",     "tar/dots.tar"};

std::string source_of(const std::string& archive) {
  // rfind with start 0 matches only at position 0, so this is a prefix test.
  return fixture(archive.rfind("tar/", 0) == 0 ? "tar/src" : "src");
}

// An ASSERT failure here returns only from this helper, not from the calling test.
void load(vo_uni_archive& engine, const std::string& archive) {
  ASSERT_TRUE(engine.open(archive)) << archive;
  engine.load_entries();
}

}  // namespace

TEST(TarEngine, ListingMatchesGnuTar) {
  for (const char* name : kArchives) {
    SCOPED_TRACE(name);
    vo_uni_archive engine;
    load(engine, fixture(name));
    const std::vector<ToolEntry> expected = gnu_tar_listing(fixture(name));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(engine.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // Looks entries up by archive index, so the i-th line of tar's output is compared with the
      // entry of index i, whatever order entries holds them in.
      const vo_archive_entry* entry = entry_with_index(engine, i);
      ASSERT_NE(entry, nullptr) << expected[i].path;
      // GNU tar's name passes through apply_path_rule before comparison, since the engine lists
      // names after that rule.
      EXPECT_EQ(entry->path, apply_path_rule(expected[i].path));
      EXPECT_EQ(entry->is_folder, expected[i].folder) << entry->path;
      EXPECT_EQ(entry->size, expected[i].size) << entry->path;
      EXPECT_EQ(entry->mtime, expected[i].mtime) << entry->path;
      EXPECT_FALSE(entry->is_encrypted);
    }
  }
}

TEST(TarEngine, OpensOnlyTarArchives) {
  vo_uni_archive engine;
  // The same engine object is reopened with each file; only the tar archive opens, and a missing
  // file also gives false.
  EXPECT_TRUE(engine.open(fixture("basic.tar.xz")));
  EXPECT_FALSE(engine.open(fixture("basic.zip")));
  EXPECT_FALSE(engine.open(fixture("basic.7z")));
  EXPECT_FALSE(engine.open(fixture("basic.rar")));
  EXPECT_FALSE(engine.open(fixture("no-such-file.tar")));
}

TEST(TarEngine, ProbeExtractsEveryArchiveLikeItsSource) {
  for (const char* name : kArchives) {
    const std::string archive = name;
    // These two are skipped here; their duplicate and renamed members are checked by separate
    // tests below.
    if (archive == "tar/dup.tar" || archive == "tar/dots.tar") continue;
    SCOPED_TRACE(name);
    TempDir dest;
    const CommandResult result = probe_extract(fixture(name), dest.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_same_files(dest.path(), source_of(name));
  }
}

TEST(TarEngine, NamesAreUtf8WhateverTheLocale) {
  // The current locale is saved so it can be restored after the loop.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    for (const char* name : {"tar/pax.tar.gz", "tar/gnu.tar.bz2"}) {
      vo_uni_archive engine;
      load(engine, fixture(name));
      // Under both locales, the listed names must match these UTF-8 literals.
      EXPECT_NE(entry_with_path(engine, "/\u00fcml\u00e4ut/\u00e9t\u00e9.txt"), nullptr) << name;
      EXPECT_NE(entry_with_path(engine, "/\u0436\u0443\u0440\u043d\u0430\u043b.txt"), nullptr) << name;
      EXPECT_NE(entry_with_path(engine, "/\u00fcml\u00e4ut"), nullptr) << name;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(TarEngine, ListingGoesOnPastAWarning) {
  vo_uni_archive engine;
  load(engine, fixture("hostile/tar-bad-pax-name.tar"));
  const vo_archive_entry* good = entry_with_path(engine, "/good.txt");
  ASSERT_NE(good, nullptr);
  // The good member comes after the bad one, so listing went on past the warning the bad name
  // raised.
  EXPECT_EQ(good->index, 1u);
  // The name that is not UTF-8 keeps its stored bytes, as GNU tar lists it.
  const vo_archive_entry* bad = entry_with_path(engine, "/bad\xff\xfe.txt");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->index, 0u);
  EXPECT_EQ(engine.entries.size(), 2u);
}

TEST(TarEngine, DuplicateNamesExtractTheCopyOfTheirIndex) {
  vo_uni_archive engine;
  load(engine, fixture("tar/dup.tar"));
  TempDir dest;
  // The later copy first, then the earlier one (which reads the archive again).
  ASSERT_TRUE(engine.extract_to_file(1, dest / "same.txt"));
  EXPECT_EQ(read_file(dest / "same.txt"), "second copy, longer\n");
  // Each copy gets its own stored modification time, not the other copy's.
  EXPECT_EQ(mtime_of(dest / "same.txt"), 1614838000);
  ASSERT_TRUE(engine.extract_to_file(0, dest / "same.txt"));
  EXPECT_EQ(read_file(dest / "same.txt"), "first copy\n");
  EXPECT_EQ(mtime_of(dest / "same.txt"), 1614834367);
}

TEST(TarEngine, NameChangedByThePathRuleStillExtracts) {
  vo_uni_archive engine;
  load(engine, fixture("tar/dots.tar"));
  const vo_archive_entry* entry = entry_with_path(engine, "/dots-hidden");
  ASSERT_NE(entry, nullptr);
  TempDir dest;
  ASSERT_TRUE(engine.extract_to_file(entry->index, dest / "dots-hidden"));
  EXPECT_EQ(read_file(dest / "dots-hidden"), "dots\n");
}

// A copy of the fixture in a fresh folder is opened, and its path is passed to the helper along
// with the source folder to compare against.
TEST(TarEngine, AscendingExtractionReadsTheArchiveOnce) {
  TempDir work;
  const std::string archive = work / "copy.tar.gz";
  std::filesystem::copy_file(fixture("tar/gnu.tar.gz"), archive);
  vo_uni_archive engine;
  load(engine, archive);
  TempDir dest;
  expect_ascending_extraction_reads_on(engine, archive, fixture("tar/src"), dest.path());
}

TEST(TarEngine, TruncatedArchiveFailsAndLeavesNoFile) {
  vo_uni_archive engine;
  load(engine, fixture("tar/truncated.tar.gz"));
  const vo_archive_entry* entry = entry_with_path(engine, "/whole.bin");
  ASSERT_NE(entry, nullptr);
  TempDir dest;
  write_file(dest / "whole.bin", "old contents");
  // Extraction of the cut-off member must fail without replacing the existing file, and no
  // temporary file may remain beside it.
  EXPECT_FALSE(engine.extract_to_file(entry->index, dest / "whole.bin"));
  EXPECT_EQ(read_file(dest / "whole.bin"), "old contents");
  EXPECT_EQ(everything_below(dest.path()), std::vector<std::string>{"whole.bin"});
}

TEST(TarEngine, DestinationMustEndWithTheEntryName) {
  vo_uni_archive engine;
  load(engine, fixture("basic.tar"));
  // The stored "./" is kept in the listed path.
  const vo_archive_entry* entry = entry_with_path(engine, "/./mixed.bin");
  ASSERT_NE(entry, nullptr);
  TempDir dest;
  // "other.bin" differs from the entry's last name component, so extraction is refused and nothing
  // is created.
  EXPECT_FALSE(engine.extract_to_file(entry->index, dest / "other.bin"));
  EXPECT_FALSE(exists(dest / "other.bin"));
}

namespace {

struct HostileCase {
  const char* archive;
  // Each path listed there must appear in the probe's error output as "failed: <path>".
  std::vector<const char*> refused;  // listed paths the engine must refuse
};

}  // namespace

TEST(TarEngine, HostileArchivesWriteNothingOutside) {
  const HostileCase cases[] = {
      {"tar-dotdot.tar", {"-/x", "/a--/y"}},
      {"tar-absolute.tar", {"//abs"}},
      {"tar-symlink-escape.tar", {"/etc", "/up"}},
      {"tar-hardlink-escape.tar", {"/hard", "/hard2"}},
      {"tar-devices.tar", {"/fifo", "/chr", "/blk"}},
      {"tar-links.tar", {"/chain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir outer;
    const std::string dest = outer / "dest";
    ASSERT_TRUE(std::filesystem::create_directory(dest));
    const CommandResult result = probe_extract(fixture(std::string("hostile/") + c.archive), dest);
    EXPECT_EQ(result.exit_code, 1);
    for (const char* path : c.refused) {
      // The trailing "\n" makes the match exact, so "/hard" cannot be satisfied by the line for
      // "/hard2".
      EXPECT_NE(result.err.find(std::string("failed: ") + path + "\n"), std::string::npos) << path;
    }
    for (const std::string& item : everything_below(outer.path())) {
      // Nothing may appear beside dest in the outer folder: every path found must be dest itself
      // or lie below it.
      EXPECT_TRUE(item == "dest" || item.rfind("dest/", 0) == 0) << item;
    }
    // The harmless member of each archive must still be extracted.
    EXPECT_EQ(read_file(dest + "/safe.txt"), "safe\n");
    for (const std::string& item : everything_below(dest)) {
      const auto status = std::filesystem::symlink_status(dest + "/" + item);
      // Only regular files, folders and symlinks may be made, so no fifo or device node is
      // created.
      EXPECT_TRUE(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status) ||
                  std::filesystem::is_symlink(status))
          << item;
    }
  }
  // Absolute locations outside the test folders must never be written.
  EXPECT_FALSE(exists("/etc/vortel-owned"));
  // Another test may keep a file of its own there; the hard link's data must never reach it.
  if (exists("/tmp/vortel-hardlink-target")) {
    EXPECT_NE(read_file("/tmp/vortel-hardlink-target"), "owned\n");
  }
}

TEST(TarEngine, LinksThatStayInsideAreMade) {
  TempDir outer;
  const std::string dest = outer / "dest";
  ASSERT_TRUE(std::filesystem::create_directory(dest));
  // The exit code is ignored: this archive also holds the refused "/chain", and the previous test
  // expects exit code 1 for it.
  probe_extract(fixture("hostile/tar-links.tar"), dest);
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/inside"), "safe.txt");
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/sub/inside-up"), "../safe.txt");
  EXPECT_FALSE(exists(dest + "/chain"));
  // A hard link whose target is inside dest is written as a regular file holding the target's
  // contents.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dest + "/hard-inside")));
  EXPECT_EQ(read_file(dest + "/hard-inside"), "safe\n");
}

TEST(TarEngine, CloseForgetsTheList) {
  vo_uni_archive engine;
  load(engine, fixture("basic.tar.bz2"));
  EXPECT_FALSE(engine.entries.empty());
  EXPECT_TRUE(engine.close());
  EXPECT_TRUE(engine.entries.empty());
  // close empties the entries but leaves `loaded` true.
  EXPECT_TRUE(engine.loaded);
}

// Names that differ only in Unicode normalisation stay apart, each with its stored bytes, and
// both members are extracted; a decomposed name alone keeps its bytes too.
TEST(TarEngine, NamesDifferingOnlyInNormalisationAreBothKept) {
  const std::string composed = "caf\xC3\xA9.txt";
  const std::string decomposed = "cafe\xCC\x81.txt";
  struct Case {
    const char* archive;
    std::vector<std::string> names;
  };
  const Case cases[] = {{"audit/norm.tar", {composed, decomposed}}, {"audit/norm-one.tar", {decomposed}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_uni_archive engine;
    load(engine, fixture(c.archive));
    std::vector<std::string> listed;
    for (const auto& e : engine.entries) listed.push_back(e.path);
    std::vector<std::string> expected;
    for (const auto& name : c.names) expected.push_back("/" + name);
    // Both lists are sorted because only the set of names is compared here, not archive order.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    TempDir dest;
    const CommandResult result = probe_extract(fixture(c.archive), dest.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const auto& name : c.names) {
      EXPECT_EQ(read_file(dest / name), read_file(fixture("audit/src/norm/" + name))) << name;
    }
    // The file count equals the number of names, so neither member overwrote the other.
    EXPECT_EQ(tree_files(dest.path()).size(), c.names.size());
  }
}

// A failure keeps errno, not the system's words in the locale's language: the English text is
// the same under a German locale, and the application translates it from the errno.
TEST(TarEngine, FailureReasonsKeepErrnoWhateverTheLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The test needs this locale installed and stops if setlocale fails.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/install-deps.sh makes this locale";
  TempDir dir;
  const std::string archive = dir / "gone.tar";
  write_file(archive, read_file(fixture("audit/two.tar")));
  vo_uni_archive engine;
  EXPECT_TRUE(engine.open(archive));
  // The archive is deleted after open and before load_entries, so listing must fail with an I/O
  // error.
  ASSERT_EQ(::unlink(archive.c_str()), 0);
  engine.load_entries();
  // The locale is restored before the checks, so a failed expectation cannot leave the process in
  // the German locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::io);
  EXPECT_EQ(engine.last_failure.code, vo_reason::system);
  EXPECT_EQ(engine.last_failure.error, ENOENT);
  // The text comes from the kept errno, so it is English even though the failure happened under
  // the German locale.
  EXPECT_EQ(vortel::reason::text(engine.last_failure), "No such file or directory");
}
