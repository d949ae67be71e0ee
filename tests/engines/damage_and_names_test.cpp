// Damage that must be reported, not passed off as success, and member names that must stay apart
// or be given, each beside its healthy twin and compared with what the reference tools say.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "engines/failure_reasons.h"
#include "engines/tar_rar_test_support.h"

using namespace vortel::test;

namespace {

// The engines as the application makes them for one archive.
struct Opened {
  explicit Opened(const std::string& path, std::deque<std::string> answers = {}) : delegate(std::move(answers)) {
    kind = open_with_first_engine(path, [this](vo_engine_kind k) {
      auto& slot = engines[static_cast<size_t>(k) - 1];
      slot = make_engine(k, &delegate);
      return slot.get();
    });
  }
  vo_archive_handler* engine() const { return kind == kEngineNone ? nullptr : engines[kind - 1].get(); }
  const vo_failure& failure_of(vo_engine_kind k) const { return engines[k - 1]->last_failure; }

  ScriptedDelegate delegate;
  std::array<std::unique_ptr<vo_archive_handler>, 4> engines;
  vo_engine_kind kind = kEngineNone;
};

std::string faults(const std::string& name) { return fixture("faults/" + name); }

bool reference_fails(const std::vector<std::string>& argv) { return run_command(argv).exit_code != 0; }

// What the process writes to its standard output while `work` runs.
template <typename Work>
std::string standard_output_of(Work&& work) {
  TempDir dir;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  work();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return read_file(dir / "out");
}

}  // namespace

// Archives that cannot be whole: the listing says so (whatever password is given, where one
// could matter), as the reference tools do; their twins list in full without a word.
TEST(DamageAndNames, CutArchivesAreReportedDamaged) {
  struct Case {
    std::string archive;
    vo_engine_kind kind;
    std::deque<std::string> answers;  // to password requests
    std::vector<std::string> reference;
    bool damaged;
  };
  const std::string set = "/set.part1.rar";
  std::vector<Case> cases = {
      {faults("hp.rar"), kEngineRar, {"secret"}, {"unrar", "t", "-psecret"}, false},
      {faults("set.part1.rar"), kEngineRar, {}, {"unrar", "t"}, false},
      {faults("set-cut-1") + set, kEngineRar, {}, {"unrar", "t"}, true},
      {faults("set-cut-50") + set, kEngineRar, {}, {"unrar", "t"}, true},
      {faults("set-cut-100") + set, kEngineRar, {}, {"unrar", "t"}, true},
      {faults("tree.zip"), kEngineZip, {}, {"unzip", "-tqq"}, false},
      {faults("tree-cut-members.zip"), kEngineZip, {}, {"unzip", "-tqq"}, true},
      {faults("tree-cut-directory.zip"), kEngineZip, {}, {"unzip", "-tqq"}, true},
  };
  for (const char* cut : {"hp-cut-0.rar", "hp-cut-7.rar", "hp-cut-15.rar"}) {
    for (const char* password : {"secret", "wrong", ""}) {
      cases.push_back({faults(cut), kEngineRar, {password}, {"unrar", "t", std::string("-p") + (*password ? password : "-")}, true});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " answered with '" + (c.answers.empty() ? "" : c.answers.front()) + "'");
    std::vector<std::string> reference = c.reference;
    reference.push_back(c.archive);
    EXPECT_EQ(reference_fails(reference), c.damaged);
    Opened opened(c.archive, c.answers);
    if (opened.kind != c.kind) {
      ADD_FAILURE() << "opened by engine kind " << opened.kind;
      continue;
    }
    vo_archive_handler& engine = *opened.engine();
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, c.damaged ? vo_failure_kind::damaged : vo_failure_kind::none)
        << vortel::reason::text(engine.last_failure);
    if (!c.damaged) {
      EXPECT_GE(engine.entries.size(), 2u);
    }
  }
}

// A ZIP folder member whose local header is broken fails to extract as damage (unzip and 7zz
// report it); the folder of the intact twin extracts.
TEST(DamageAndNames, BrokenFolderHeaderIsDamage) {
  for (const auto& [archive, damaged] : {std::pair{"tree.zip", false}, std::pair{"tree-folder-header.zip", true}}) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(reference_fails({"unzip", "-tqq", faults(archive)}), damaged);
    EXPECT_EQ(reference_fails({"7zz", "t", faults(archive)}), damaged);
    Opened opened(faults(archive));
    ASSERT_EQ(opened.kind, kEngineZip);
    vo_archive_handler& engine = *opened.engine();
    engine.load_entries();
    const vo_archive_entry* folder = entry_with_path(engine, "/folder/");
    ASSERT_NE(folder, nullptr);
    TempDir dest;
    EXPECT_EQ(engine.extract_to_file(folder->index, dest / "folder"), !damaged);
    EXPECT_EQ(engine.last_failure.kind, damaged ? vo_failure_kind::damaged : vo_failure_kind::none)
        << vortel::reason::text(engine.last_failure);
  }
}

// The reason given says what happened: an AE-2 member (no CRC) changed after encryption failed
// its authentication; a folder given as the archive is a folder.
TEST(DamageAndNames, ReasonsSayWhatHappened) {
  for (const auto& [archive, reason] : {std::pair{"ae2.zip", ""},
                                        std::pair{"ae2-changed.zip",
                                                  "The archive is damaged: authentication of the encrypted data failed"}}) {
    SCOPED_TRACE(archive);
    Opened opened(faults(archive), {"secret"});
    ASSERT_EQ(opened.kind, kEngineZip);
    vo_archive_handler& engine = *opened.engine();
    engine.load_entries();
    const vo_archive_entry* member = entry_with_path(engine, "/big.txt");
    ASSERT_NE(member, nullptr);
    TempDir dest;
    EXPECT_EQ(engine.extract_to_file(member->index, dest / "big.txt"), *reason == '\0');
    EXPECT_EQ(vortel::reason::text(engine.last_failure), reason);
  }

  TempDir folder;
  Opened opened(folder.path());
  EXPECT_EQ(opened.kind, kEngineNone);
  for (vo_engine_kind kind : kEngineOpenOrder) {
    const vo_failure& failure = opened.failure_of(kind);
    if (failure.kind == vo_failure_kind::none || failure.code == vo_reason::not_an_archive) continue;
    EXPECT_EQ(vortel::reason::text(failure), "Is a directory") << engine_display_name(kind);
  }
}

// Members whose names differ only in bytes that are not UTF-8 keep their stored bytes: both are
// listed and both extracted, each with its own contents, as their UTF-8 twins are.
TEST(DamageAndNames, NamesDifferingInBytesThatAreNotUtf8StayApart) {
  struct Case {
    const char* archive;
    std::string acute;  // the stored names
    std::string grave;
  };
  const Case cases[] = {
      {"utf8.tar", "r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa8sum\xc3\xa8.txt"},
      {"latin1.tar", "r\xe9sum\xe9.txt", "r\xe8sum\xe8.txt"},
      {"utf8-flag.zip", "r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa8sum\xc3\xa8.txt"},
      {"utf8-flag-bytes.zip", "r\xe9-sum\xe9-.txt", "r\xe8-sum\xe8-.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Opened opened(faults(c.archive));
    ASSERT_NE(opened.engine(), nullptr);
    vo_archive_handler& engine = *opened.engine();
    engine.load_entries();
    EXPECT_EQ(engine.last_failure.kind, vo_failure_kind::none);
    ASSERT_EQ(engine.entries.size(), 2u);
    TempDir dest;
    for (const auto& [name, contents] : {std::pair{c.acute, "e acute\n"}, std::pair{c.grave, "e grave\n"}}) {
      const vo_archive_entry* entry = entry_with_path(engine, "/" + name);
      ASSERT_NE(entry, nullptr) << name;
      ASSERT_TRUE(engine.extract_to_file(entry->index, dest / name)) << vortel::reason::text(engine.last_failure);
      EXPECT_EQ(read_file(dest / name), contents);
    }
  }
}

// A 7z item stored without a name is named after the archive, as 7zz names it, and extracts
// under that name.
TEST(DamageAndNames, NamelessSevenZipItemsTakeTheArchivesName) {
  for (const char* archive : {"piped.7z", "piped-noext", "piped.data", "piped-set/stream.7z.001", "named.7z"}) {
    SCOPED_TRACE(archive);
    const CommandResult listed = run_command({"7zz", "l", "-slt", "-ba", faults(archive)});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const size_t at = listed.out.find("Path = ");
    ASSERT_NE(at, std::string::npos);
    const std::string name = listed.out.substr(at + 7, listed.out.find('\n', at) - at - 7);
    Opened opened(faults(archive));
    ASSERT_EQ(opened.kind, kEngineSevenZip);
    vo_archive_handler& engine = *opened.engine();
    engine.load_entries();
    ASSERT_EQ(engine.entries.size(), 1u);
    EXPECT_EQ(engine.entries[0].path, "/" + name);
    const CommandResult extracted = [&] {
      TempDir dest;
      CommandResult result = probe_extract(faults(archive), dest.path());
      result.out = exists(dest / name) ? "extracted" : "";
      return result;
    }();
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "extracted");
  }
}

// The tar engine's failures are reported through last_failure, which the application and the
// probe show; nothing about them goes to standard output, where nobody reads it.
TEST(DamageAndNames, TarFailuresAreReportedNotPrinted) {
  for (const char* archive : {"hostile/tar-symlink-escape.tar", "hostile/tar-hardlink-escape.tar",
                              "hostile/tar-devices.tar", "hostile/tar-dotdot.tar", "audit/pax-lie.tar",
                              "audit/cut-early.tar.gz", "audit/cut-early.tar.xz"}) {
    SCOPED_TRACE(archive);
    bool failed = false;
    const std::string printed = standard_output_of([&] {
      Opened opened(fixture(archive));
      ASSERT_EQ(opened.kind, kEngineTar);
      vo_archive_handler& engine = *opened.engine();
      engine.load_entries();
      failed = engine.last_failure.kind != vo_failure_kind::none;
      TempDir dest;
      for (const vo_archive_entry& e : engine.entries) {
        if (!engine.extract_to_file(e.index, dest / last_path_component(e.path))) {
          failed = failed || engine.last_failure.kind != vo_failure_kind::none;
        }
      }
    });
    EXPECT_TRUE(failed);
    for (const char* word : {"refused", "damaged", "cannot"}) EXPECT_EQ(printed.find(word), std::string::npos) << printed;
  }
}
