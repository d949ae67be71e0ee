// The extraction plan that the window and the probe share: which failures it reports and why,
// the empty folders it makes, and what it leaves behind when an item fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engines/failure_reasons.h"
#include "engines/engine_factory.h"
#include "engines/extraction_plan.h"
#include "engines/tar_rar_test_support.h"
#include "support/crash_support.h"
#include "support/test_support.h"

using namespace vortel::test;

namespace {

// Path of a fixture kept under "failures/".
std::string failures(const std::string& name) { return fixture("failures/" + name); }

// lstat does not follow links, so a symlink to a folder does not count as one.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A ZIP archive made by Python's zipfile with one member of the given name.
std::string zip_with_member(const TempDir& dir, const std::string& member) {
  // The member holds the single byte 'x'; EXPECT rather than ASSERT lets the path be returned even
  // if python fails, and the extraction that follows then fails too.
  const std::string archive = dir / "made.zip";
  const char* script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr(sys.argv[2], 'x')";
  const CommandResult made = run_command({"python3", "-c", script, archive, member});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return archive;
}

// Runs a command in a new user and mount namespace with a read-only filesystem over `folder`.
std::vector<std::string> on_read_only(const std::string& folder, std::vector<std::string> argv) {
  // unshare -Urm gives the command its own user and mount namespaces, so the read-only tmpfs
  // mounted over `folder` is seen only by it; the script takes `folder` as $1, shifts it off and
  // execs the rest of argv.
  std::vector<std::string> wrapped = {
      "unshare", "-Urm", "sh", "-c", "mount -t tmpfs -o ro none \"$1\" && shift && exec \"$@\"", "sh", folder};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Runs a command that may write files of at most `bytes` bytes; a longer write fails.
std::vector<std::string> with_file_size_limit(int bytes, std::vector<std::string> argv) {
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG ("File too large") instead of
  // killing the process; the ignored disposition survives exec into prlimit and the command it
  // runs.
  std::vector<std::string> wrapped = {"sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit",
                                      "--fsize=" + std::to_string(bytes)};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Runs a command as a user without rights to the test's folders (the tests may run as root).
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
  // Root passes permission checks, so as root the command is run as uid and gid 65534 with no
  // supplementary groups; other users run it as it is.
  if (::geteuid() != 0) return argv;
  std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// `kind` and `reason` are matched against the "kind: " and "reason: " lines the probe writes to
// standard error.
struct FailureCase {
  const char* name;
  std::function<std::string(const TempDir&)> archive;
  // Makes the destination below the temporary folder and gives the command that extracts into it.
  std::function<std::vector<std::string>(const TempDir&, const std::string& archive, std::string& dest)> command;
  const char* kind;
  const char* reason;  // the reason's beginning
};

// `extra` names the members to extract, e.g. {"/docs"}; with none the probe extracts everything.
std::vector<std::string> probe_into(const std::string& archive, const std::string& dest,
                                    std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {probe_path(), "extract", archive, dest};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// mkdir's mode is narrowed by the umask, so chmod sets it exactly afterwards; if the folder
// already exists, mkdir fails and chmod still applies.
std::string made_folder(const TempDir& dir, const std::string& name, mode_t mode = 0755) {
  const std::string path = dir / name;
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
  return path;
}

const auto kPlainDest = [](const TempDir& dir, const std::string& archive, std::string& dest) {
  dest = made_folder(dir, "dest");
  return probe_into(archive, dest);
};

}  // namespace

TEST(ExtractionPlan, EachFailureKindIsReportedWithItsReason) {
  const FailureCase cases[] = {
      {"password prompt cancelled", [](const TempDir&) { return fixture("zip/aes256.zip"); }, kPlainDest,
       "cancelled", "No password given"},
      {"member compressed with LZMA", [](const TempDir&) { return failures("lzma.zip"); }, kPlainDest,
       "unsupported_method", "Unsupported compression method: method 14"},
      {"truncated tar.xz", [](const TempDir&) { return failures("truncated.tar.xz"); }, kPlainDest, "damaged",
       "The archive is damaged"},
      {"link leading outside", [](const TempDir&) { return fixture("hostile/tar-symlink-escape.tar"); }, kPlainDest,
       "unsafe", "Link leads outside the destination folder"},
      {"write error", [](const TempDir&) { return fixture("basic.zip"); },
       [](const TempDir& dir, const std::string& archive, std::string& dest) {
         dest = made_folder(dir, "dest");
         // Every file the probe writes is limited to 512 bytes, so a longer member fails as an io
         // failure.
         return with_file_size_limit(512, probe_into(archive, dest));
       },
       "io", "File too large"},
      {"read-only destination", [](const TempDir&) { return fixture("basic.zip"); },
       [](const TempDir& dir, const std::string& archive, std::string& dest) {
         dest = made_folder(dir, "dest");
         return on_read_only(dest, probe_into(archive, dest));
       },
       "io", "Read-only file system"},
      {"missing permission", [](const TempDir&) { return fixture("basic.zip"); },
       [](const TempDir& dir, const std::string& archive, std::string& dest) {
         ::chmod(dir.path().c_str(), 0755);
         dest = made_folder(dir, "dest", 0555);
         return unprivileged(probe_into(archive, dest));
       },
       "io", "Permission denied"},
      {"missing folder", [](const TempDir&) { return fixture("basic.zip"); },
       [](const TempDir& dir, const std::string& archive, std::string& dest) {
         // The destination is named but never made.
         dest = dir / "missing";
         return probe_into(archive, dest);
       },
       "io", "No such file or directory"},
      {"file in the way", [](const TempDir&) { return fixture("basic.zip"); },
       [](const TempDir& dir, const std::string& archive, std::string& dest) {
         dest = made_folder(dir, "dest");
         // A regular file named docs stands where the selected /docs folder must be made.
         write_file(dest + "/docs", "in the way");
         return probe_into(archive, dest, {"/docs"});
       },
       "io", "Not a directory"},
  };
  // Checks once whether this system allows unprivileged namespaces; the read-only case is skipped
  // where it does not.
  const bool namespaces = run_command({"unshare", "-Urm", "true"}).exit_code == 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "read-only destination" && !namespaces) continue;
    TempDir dir;
    std::string dest;
    // `command` fills `dest` as it builds the argv.
    const std::vector<std::string> argv = c.command(dir, c.archive(dir), dest);
    const CommandResult result = run_command(argv);
    // The probe exits with 1; the reason must begin a line and start with the expected text, while
    // the kind line must match in full.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find(std::string("\nreason: ") + c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(std::string("\nkind: ") + c.kind + "\n"), std::string::npos) << result.err;
  }
}

TEST(ExtractionPlan, CancelledPasswordEndsTheRunAndTakesItsEmptyFoldersAway) {
  TempDir dest;
  const CommandResult result = run_command(probe_into(fixture("zip/aes256.zip"), dest.path()));
  EXPECT_EQ(result.exit_code, 1);
  // One failure: the run ends at the first member that needs the password.
  EXPECT_EQ(result.err.find("failed: "), result.err.rfind("failed: ")) << result.err;
  // Folders made during the run are removed when it ends, leaving dest empty.
  EXPECT_TRUE(everything_below(dest.path()).empty());
}

TEST(ExtractionPlan, EnginesSayWhenTheyAskAgainAfterAWrongPassword) {
  struct Case {
    const char* archive;
    const char* password;
  };
  for (const Case& c : {Case{"zip/aes256.zip", "Secret256"}, Case{"sevenz/enc-nonsolid.7z", "secret"},
                        Case{"rar/password.rar", "vortel"}}) {
    SCOPED_TRACE(c.archive);
    // Records the failure kind the engine holds at each password request, then answers from the
    // script.
    struct Recording : ScriptedDelegate {
      using ScriptedDelegate::ScriptedDelegate;
      void on_archive_handler_password_requested(vo_archive_handler* engine) override {
        kinds.push_back(engine->last_failure.kind);
        ScriptedDelegate::on_archive_handler_password_requested(engine);
      }
      std::vector<vo_failure_kind> kinds;
    } delegate({"wrong", c.password});
    std::unique_ptr<vo_archive_handler> engines[4];
    size_t made = 0;
    // Engines are tried in turn and each one made is kept; the last one made is the one that
    // opened the archive.
    const vo_engine_kind kind = open_with_first_engine(fixture(c.archive), [&](vo_engine_kind k) {
      engines[made] = make_engine(k, &delegate);
      return engines[made++].get();
    });
    ASSERT_NE(kind, kEngineNone);
    vo_archive_handler& engine = *engines[made - 1];
    engine.load_entries();
    TempDir dest;
    vo_extraction_prompts prompts;
    const vo_extraction_result result =
        run_extraction_plan(engine, make_extraction_plan(engine.entries, {"/"}, "/"), dest.path(), prompts);
    EXPECT_TRUE(result.ok) << vortel::reason::text(result.failure);
    // The first request comes before any failure; the second must carry wrong_password, so the
    // user can be told why they are asked again.
    ASSERT_EQ(delegate.kinds.size(), 2u);
    EXPECT_EQ(delegate.kinds[0], vo_failure_kind::none);
    EXPECT_EQ(delegate.kinds[1], vo_failure_kind::wrong_password);
  }
  // Without a delegate nobody is asked: the wrong password is the reason.
  vo_archive_handler_delegate* none = nullptr;
  auto engine = make_engine(kEngineZip, none);
  ASSERT_TRUE(engine->open(fixture("zip/aes256.zip")));
  engine->load_entries();
  // The password is set after listing, so the wrong one first comes into play at extraction.
  engine->password = "wrong";
  TempDir dest;
  vo_extraction_prompts prompts;
  const vo_extraction_plan plan = make_extraction_plan(engine->entries, {"/docs/readme.txt"}, "/");
  const vo_extraction_result result = run_extraction_plan(*engine, plan, dest.path(), prompts);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.kind, vo_failure_kind::wrong_password);
  EXPECT_EQ(vortel::reason::text(result.failure), "Wrong password");
}

TEST(ExtractionPlan, EmptyFoldersFromEveryToolAreMade) {
  for (const char* format : {"zip", "7z", "rar", "tar"}) {
    SCOPED_TRACE(format);
    {
      TempDir dest;
      const CommandResult all = run_command(probe_into(failures(std::string("tree.") + format), dest.path()));
      EXPECT_EQ(all.exit_code, 0) << all.err;
      EXPECT_TRUE(is_folder(dest / "empty"));
      EXPECT_TRUE(is_folder(dest / "d/inner"));
      EXPECT_EQ(read_file(dest / "d/x.txt"), "inside\n");
    }
    {
      // A selected folder brings its empty folders, and nothing from outside it.
      TempDir dest;
      // Only the /d folder is selected.
      const CommandResult some = run_command(probe_into(failures(std::string("tree.") + format), dest.path(), {"/d"}));
      EXPECT_EQ(some.exit_code, 0) << some.err;
      EXPECT_TRUE(is_folder(dest / "d/inner"));
      EXPECT_EQ(read_file(dest / "d/x.txt"), "inside\n");
      EXPECT_FALSE(exists(dest / "empty"));
      EXPECT_FALSE(exists(dest / "a.txt"));
    }
    {
      TempDir dest;
      const CommandResult folders = run_command(probe_into(failures(std::string("folders.") + format), dest.path()));
      EXPECT_EQ(folders.exit_code, 0) << folders.err;
      EXPECT_TRUE(is_folder(dest / "x/y"));
    }
  }
}

TEST(ExtractionPlan, NameTooLongLeavesNoFoldersMadeForIt) {
  // 300 bytes exceed the 255-byte name limit common to Linux filesystems, so creating it fails
  // with ENAMETOOLONG.
  const std::string too_long(300, 'n');
  // The long name is tried once as the file itself and once as a folder above a file.
  for (const std::string& member : {"a/b/" + too_long, "a/b/" + too_long + "/f.txt"}) {
    SCOPED_TRACE(member.size());
    TempDir dir;
    const std::string archive = zip_with_member(dir, member);
    const std::string dest = made_folder(dir, "dest");
    const CommandResult result = run_command(probe_into(archive, dest));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("\nreason: File name too long\n"), std::string::npos) << result.err;
    // The folders a and a/b, made on the way to the long name, must be gone too.
    EXPECT_TRUE(everything_below(dest).empty());
  }
}

namespace {

// Has the process killed once the member being extracted is partly written.
struct KillMidMember : vo_archive_handler_delegate {
  // An empty password is the answer to every request.
  void on_archive_handler_password_requested(vo_archive_handler* engine) override { engine->password.clear(); }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t done, uint64_t total,
                                   std::string) override {
    // Progress of kind 1 kills the process once at least half is done and the member is not yet
    // complete, e.g. with a total of 4 MiB at 2 MiB or later.
    if (kind == 1 && done >= total / 2 && done < total) kill_me_here();
    return true;
  }
};

}  // namespace

// kill -9 in the middle of Extract All leaves nothing under the final name of the member being
// written, where a user would take a truncated file for an extracted one.
TEST(ExtractionPlan, KilledExtractionLeavesNoPartialFile) {
  TempDir source;
  if (!unnamed_files_supported(source.path())) GTEST_SKIP() << "no O_TMPFILE here";
  // Random bytes hardly compress, so the member stays large enough to be killed while it is being
  // written.
  write_file(source / "big.bin", random_bytes(4 << 20, 5));
  struct Case {
    const char* name;
    vo_engine_kind kind;
    std::vector<std::string> make;  // run in the source folder
  };
  const Case cases[] = {
      {"zip", kEngineZip, {"zip", "-q", "-1", "big.zip", "big.bin"}},
      {"7z", kEngineSevenZip, {"7zz", "a", "-bd", "-mx=1", "-mmt=1", "big.7z", "big.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script enters the source folder, shifts its path off and execs the archiver with its
    // output discarded.
    std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\" >/dev/null", "sh", source.path()};
    argv.insert(argv.end(), c.make.begin(), c.make.end());
    const CommandResult made = run_command(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    TempDir dest;
    // The assertion fails unless the helper reports the run as killed midway.
    ASSERT_TRUE(run_and_kill_midway([&] {
      KillMidMember delegate;
      const auto engine = make_engine(c.kind, &delegate);
      // Without an opened archive the work ends without extracting anything.
      if (!engine->open(source / (std::string("big.") + c.name))) return;
      engine->load_entries();
      vo_extraction_prompts prompts;
      run_extraction_plan(*engine, make_extraction_plan(engine->entries, {"/"}, "/"), dest.path(), prompts);
    }));
    // Not even a partial file under the member's final name may remain in dest.
    EXPECT_EQ(names_in(dest.path()), std::vector<std::string>{});
  }
}
