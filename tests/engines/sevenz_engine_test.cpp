/*
 * Tests the 7z engine in two ways: through the probe command-line tool and directly through
 * vo_svenz_archive. Probe listings are compared with the reference tool's listing. Extracted trees
 * are compared with their source folders, byte for byte and by modification time. Direct tests
 * drive the engine through a RecordingDelegate, which answers password requests from a queue and
 * can refuse progress reports; this checks cancellation, password retries and that each request
 * reaches only its own engine's delegate. Further cases cover volume sets, damaged blocks, links
 * and header and stream length checks, checking both the outcome and the failure reason text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <tuple>

#include "engines/failure_reasons.h"
#include "engines/tool_listings.h"
#include "engines/vo_svenz_archive.h"
#include "support/test_support.h"

using vortel::test::fixture;
using vortel::test::reference_listing;
using vortel::test::Row;
using vortel::test::run_command;
using vortel::test::TempDir;

namespace {

// Resolves a name under the "sevenz/" folder of the shared test fixtures.
std::string sevenz(const std::string& name) { return fixture("sevenz/" + name); }

std::string probe() { return vortel::test::probe_path(); }

// Forwards to the shared probe_listing and adds the engine line the probe must print for these
// archives; by default no passwords are offered.
std::vector<Row> probe_listing(const std::string& archive, const std::vector<std::string>& passwords = {}) {
  return vortel::test::probe_listing(archive, passwords, "engine: 4 DIDA Engine");
}

// Runs the probe's extract subcommand. Each password becomes its own "--password" pair in list
// order, so {"wrong", "secret"} offers "wrong" first and "secret" second.
vortel::test::CommandResult probe_extract(const std::string& archive, const std::string& dest,
                                          const std::vector<std::string>& passwords = {}) {
  std::vector<std::string> argv = {probe(), "extract", archive, dest};
  for (const auto& p : passwords) {
    argv.push_back("--password");
    argv.push_back(p);
  }
  return run_command(argv);
}

// lstat reads a symlink's own time, not its target's. A missing path gives -1, so a missing
// destination file never matches an existing source file.
int64_t mtime_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every file of `source` is in `dest` with the same bytes and modification time, and nothing else.
void expect_same_tree(const std::string& source, const std::string& dest) {
  const auto want = vortel::test::tree_files(source);
  const auto got = vortel::test::tree_files(dest);
  // The counts are compared on their own first, so a mismatch in the number of files is reported
  // plainly before the whole map comparison.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << dest;
  // Every source file's time must be carried over; a file absent from dest gives -1 and fails here
  // too.
  for (const auto& [path, data] : want) EXPECT_EQ(mtime_of(dest + "/" + path), mtime_of(source + "/" + path)) << path;
}

// Test delegate that records every engine asking for a password and answers from the front of
// `answers`, one answer per request, then the empty string once the queue is empty. Only kind 1
// progress reports consult keep_going; every other kind always goes on.
class RecordingDelegate : public vo_archive_handler_delegate {
 public:
  std::vector<std::string> answers;
  std::vector<vo_archive_handler*> asked_by;
  bool keep_going = true;
  void on_archive_handler_password_requested(vo_archive_handler* engine) override {
    asked_by.push_back(engine);
    // The answer is written straight into the asking engine's password, and the used answer is
    // then dropped so the next request gets the next one.
    engine->password = answers.empty() ? "" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
  }
  // Notices of missing volume parts are ignored; the volume tests go through the probe instead.
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return kind != 1 || keep_going;
  }
};

}  // namespace

// Each case lists with the probe, compares against the reference tool, extracts into a fresh
// folder and compares that folder with the fixture folder named by `source`.
TEST(SevenZipEngine, ListsAsTheReferenceToolAndExtractsIdenticalFiles) {
  struct Case {
    const char* archive;
    const char* source;
    std::vector<std::string> passwords;
  };
  const Case cases[] = {
      {"method-LZMA2.7z", "tree", {}},   {"nonsolid.7z", "tree", {}},       {"method-LZMA.7z", "tree", {}},
      {"method-PPMd.7z", "tree", {}},    {"method-PPMd-small.7z", "tree", {}},
      {"method-BZip2.7z", "tree", {}},   {"method-Deflate.7z", "tree", {}}, {"method-Copy.7z", "tree", {}},
      {"enc.7z", "tree", {"secret"}},    {"enc-header.7z", "tree", {"secret"}},
      {"filter-BCJ.7z", "elf", {}},      {"filter-BCJ2.7z", "elf", {}},     {"filter-ARM64.7z", "elf", {}},
      {"filter-ARM.7z", "elf", {}},      {"filter-ARMT.7z", "elf", {}},     {"filter-PPC.7z", "elf", {}},
      {"filter-SPARC.7z", "elf", {}},    {"filter-IA64.7z", "elf", {}},     {"filter-Delta.7z", "elf", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = sevenz(c.archive);
    // reference_listing takes a single password, so it gets the case's first password or "" when
    // there is none; the probe gets the whole list.
    const std::string password = c.passwords.empty() ? "" : c.passwords[0];
    EXPECT_EQ(probe_listing(archive, c.passwords), reference_listing(archive, password));
    // A fresh folder per case, because expect_same_tree also fails on extra files left over from
    // an earlier case.
    TempDir dest;
    const auto result = probe_extract(archive, dest.path(), c.passwords);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_same_tree(sevenz(c.source), dest.path());
  }
  // The shared fixture tree, with its 3 MiB file and empty folder.
  EXPECT_EQ(probe_listing(fixture("basic.7z")), reference_listing(fixture("basic.7z")));
}

TEST(SevenZipEngine, VolumeSetsAreJoinedAndAGapIsAMissingPart) {
  TempDir dest;
  // Given only the first part, the probe must join the following parts to rebuild vol-data.bin.
  const auto whole = probe_extract(sevenz("vol/set.7z.001"), dest.path());
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(vortel::test::read_file(dest / "vol-data.bin"), vortel::test::read_file(sevenz("vol-data.bin")));

  // In a set with a gap, listing fails and the "part missing:" message names the first part's
  // path.
  const auto gap = run_command({probe(), "list", sevenz("gap/set.7z.001")});
  EXPECT_NE(gap.exit_code, 0);
  EXPECT_NE(gap.err.find("part missing: " + sevenz("gap/set.7z.001")), std::string::npos) << gap.err;

  TempDir lone;
  // Only the first volume is copied into an empty folder, so no later part exists beside it and
  // the listing must report a missing part.
  vortel::test::write_file(lone / "one.7z.001", vortel::test::read_file(sevenz("vol/set.7z.001")));
  const auto missing = run_command({probe(), "list", lone / "one.7z.001"});
  EXPECT_NE(missing.err.find("part missing: " + lone / "one.7z.001"), std::string::npos) << missing.err;
}

TEST(SevenZipEngine, WrongPasswordThenRightPasswordSucceeds) {
  // Encrypted header: asked while opening, again after the wrong answer.
  EXPECT_EQ(probe_listing(sevenz("enc-header.7z"), {"wrong", "secret"}).size(),
            reference_listing(sevenz("enc-header.7z"), "secret").size());
  // With no password at all, the encrypted header cannot be read, so listing must fail.
  EXPECT_NE(run_command({probe(), "list", sevenz("enc-header.7z")}).exit_code, 0);
  // Encrypted items: the item that failed with the wrong password is retried with the next answer.
  TempDir dest;
  // "wrong" is offered first; the failed item must be retried with "secret" and the whole tree
  // must still come out intact.
  const auto result = probe_extract(sevenz("enc-nonsolid.7z"), dest.path(), {"wrong", "secret"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  expect_same_tree(sevenz("tree"), dest.path());
}

TEST(SevenZipEngine, DamagedBlockFailsOnlyItsItemsAndLeavesNoPartialFile) {
  TempDir dest;
  // An older readme.txt is placed first, so the test can check that the damaged item's failed
  // extraction leaves it untouched.
  ASSERT_EQ(::mkdir((dest / "docs").c_str(), 0755), 0);
  vortel::test::write_file(dest / "docs/readme.txt", "old");
  const auto result = probe_extract(sevenz("damaged.7z"), dest.path());
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("failed: /docs/readme.txt"), std::string::npos) << result.err;
  EXPECT_EQ(vortel::test::read_file(dest / "docs/readme.txt"), "old");
  // The healthy items of the same archive must still be extracted with their source bytes.
  for (const char* good : {"part.bin", "with space/file name.txt", "empty.txt"}) {
    EXPECT_EQ(vortel::test::read_file(dest / good), vortel::test::read_file(sevenz("tree/") + good)) << good;
  }
  for (const auto& [path, data] : vortel::test::tree_files(dest.path())) {
    // Any path still holding ".vortel-" after extraction counts as a leftover temporary file.
    EXPECT_EQ(path.find(".vortel-"), std::string::npos) << "temporary file left: " << path;
  }
}

TEST(SevenZipEngine, LinksAreWrittenAsFilesAndDestinationLinksAreNotFollowed) {
  TempDir dest;
  TempDir outside;
  vortel::test::write_file(outside / "victim", "untouched");
  // A symlink already sits at the destination name and points outside dest; extraction must
  // replace it rather than write through it.
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (dest / "link").c_str()), 0);
  const auto result = probe_extract(sevenz("link.7z"), dest.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  struct stat st {};
  ASSERT_EQ(::lstat((dest / "link").c_str(), &st), 0);
  // The archived link is written as a regular file whose contents are the link text, and the file
  // outside keeps its contents.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(vortel::test::read_file(dest / "link"), "target.txt");
  EXPECT_EQ(vortel::test::read_file(outside / "victim"), "untouched");
}

TEST(SevenZipEngine, CancelStopsExtractionWithoutAFile) {
  RecordingDelegate delegate;
  // With keep_going false, every kind 1 report asks to stop, so extraction of mixed.bin must fail
  // and leave dest empty.
  delegate.keep_going = false;
  vo_svenz_archive engine;
  engine.has_delegate = true;
  engine.delegate = &delegate;
  ASSERT_TRUE(engine.open(fixture("basic.7z")));
  engine.load_entries();
  const auto big = std::find_if(engine.entries.begin(), engine.entries.end(),
                                [](const vo_archive_entry& e) { return e.path == "/mixed.bin"; });
  ASSERT_NE(big, engine.entries.end());
  TempDir dest;
  EXPECT_FALSE(engine.extract_to_file(big->index, dest / "mixed.bin"));
  EXPECT_TRUE(vortel::test::tree_files(dest.path()).empty());
  // After a cancel, the same open engine must still extract the same item in full once reports are
  // allowed to go on.
  delegate.keep_going = true;
  EXPECT_TRUE(engine.extract_to_file(big->index, dest / "mixed.bin"));
  EXPECT_EQ(vortel::test::read_file(dest / "mixed.bin"), vortel::test::read_file(fixture("src/mixed.bin")));
}

TEST(SevenZipEngine, PasswordRequestsReachOnlyTheEngineThatNeedsThem) {
  RecordingDelegate first_delegate;
  RecordingDelegate second_delegate;
  first_delegate.answers = {"secret"};
  second_delegate.answers = {"secret"};
  auto first = std::make_unique<vo_svenz_archive>();
  vo_svenz_archive second;
  first->has_delegate = second.has_delegate = true;
  first->delegate = &first_delegate;
  second.delegate = &second_delegate;
  ASSERT_TRUE(first->open(sevenz("enc-nonsolid.7z")));
  ASSERT_TRUE(second.open(sevenz("enc-header.7z")));
  // Right after opening, only the engine with the encrypted header has asked, exactly once, and
  // only its own delegate heard it.
  ASSERT_EQ(second_delegate.asked_by, std::vector<vo_archive_handler*>{&second});
  first->load_entries();
  second.load_entries();
  // Picks the first non-folder entry with a nonzero size; the result is dereferenced without an
  // end check, so both archives must hold such an entry.
  const auto file_index = [](const vo_svenz_archive& e) {
    return std::find_if(e.entries.begin(), e.entries.end(), [](auto& x) { return !x.is_folder && x.size > 0; })->index;
  };
  const uint64_t second_file = file_index(second);
  TempDir dest;
  EXPECT_TRUE(first->extract_to_file(file_index(*first), dest / "a"));
  // The non-solid archive asks for its password only when an item is extracted, and only its own
  // delegate is asked.
  EXPECT_EQ(first_delegate.asked_by, std::vector<vo_archive_handler*>{first.get()});
  // The first engine is destroyed before the second extracts, so the second must work without the
  // first engine existing.
  first.reset();
  EXPECT_TRUE(second.extract_to_file(second_file, dest / "b"));
  // Still one request: the password given while opening serves the extraction, so the delegate is
  // not asked again.
  EXPECT_EQ(second_delegate.asked_by.size(), 1u);
}

// What 7zz reports is reported, each beside its healthy twin: more names than files, and a stored
// or LZMA stream longer than its folder declares; empty files without names in a header that is
// shorter than their count are listed, and 20 million of them refused as too large in words.
TEST(SevenZipEngine, HeaderAndStreamLengthsAreChecked) {
  struct Case {
    const char* archive;
    bool opens;
    size_t files;          // listed
    bool extracts;         // the one file, "alpha\n"
    const char* reason;    // of the failing open or extraction, "" for none
  };
  const Case cases[] = {
      {"names-one.7z", true, 1, true, ""},
      {"names-more.7z", false, 0, false, "The archive is damaged: corrupt header: more names than files"},
      {"copy-longer.7z", true, 1, false, "The archive is damaged: data after the end of the payload data"},
      {"lzma-marker.7z", true, 1, true, ""},
      {"lzma-longer.7z", true, 1, false, "The archive is damaged: compressed data is damaged"},
      {"nameless-1000.7z", true, 1000, false, ""},
      {"nameless-20m.7z", false, 0, false, "Refused as too large: the archive lists more than 16777216 items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    vo_svenz_archive engine;
    const bool opened = engine.open(fixture(std::string("audit/") + c.archive));
    // ASSERT ends the case on an unexpected open result and prints the failure text.
    ASSERT_EQ(opened, c.opens) << vortel::reason::text(engine.last_failure);
    if (!opened) {
      EXPECT_EQ(vortel::reason::text(engine.last_failure), c.reason);
      continue;
    }
    EXPECT_EQ(engine.decoder->item_count(), c.files);
    // Only one-file archives are extracted; the archive with 1000 nameless files stops after its
    // item count is checked.
    if (c.files != 1) continue;
    engine.load_entries();
    TempDir dest;
    const std::string to = dest / "a.txt";
    // When extraction is expected to fail, the reason text must match and no file may exist at the
    // target path.
    EXPECT_EQ(engine.extract_to_file(0, to), c.extracts);
    if (c.extracts) {
      EXPECT_EQ(vortel::test::read_file(to), "alpha\n");
    } else {
      EXPECT_EQ(vortel::reason::text(engine.last_failure), c.reason);
      EXPECT_FALSE(vortel::test::exists(to));
    }
  }
}
