// Removing, adding and encrypting with the ZIP engine on archives made by Info-ZIP zip: the
// results pass 7zz's test, and a failure at any point leaves the original byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "engines/failure_reasons.h"
#include "engines/vo_zip_archive.h"
#include "kits/zip/archive_output.h"
#include "support/test_support.h"

using vortel::test::fixture;
using vortel::test::read_file;
using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::tree_files;

namespace {

// Copies the named fixture to archive.zip in dir and returns that path, so edits land on the copy
// and not on the fixture.
std::string copy_fixture(const TempDir& dir, const std::string& name) {
  const std::string path = dir / "archive.zip";
  vortel::test::write_file(path, read_file(fixture(name)));
  return path;
}

// True when 7zz's test exits 0. The -p option is always passed, with an empty password when none
// is given.
bool seven_zip_tests(const std::string& archive, const std::string& password = "") {
  return run_command({"7zz", "t", "-p" + password, archive}).exit_code == 0;
}

// Reloads the entries and returns the sorted paths of recorded members, leaving implied folders
// out. Duplicate names stay, so two "/dup.txt" members appear twice.
std::vector<std::string> listed_paths(vo_zip_archive& engine) {
  engine.load_entries();
  std::vector<std::string> paths;
  for (const auto& e : engine.entries) {
    if (e.index != vo_archive_entry::kImpliedIndex) paths.push_back(e.path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Returns the first entry with exactly this path, or null. When names are duplicated, this is the
// one earliest in engine.entries.
const vo_archive_entry* find_entry(const vo_zip_archive& engine, const std::string& path) {
  for (const auto& e : engine.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Only the archive itself is in the folder: no temporary file was left behind.
void expect_only_archive(const TempDir& dir) {
  // A leftover temporary file would make this count 2.
  const auto files = tree_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "archive.zip");
}

// Kind-0 reports always pass. Every other report uses up one answer and returns false once they
// run out. With answers_before_cancel at 1, the first such report passes (1 > 0) and the second
// cancels (0 > 0 is false).
struct CancellingDelegate : vo_archive_handler_delegate {
  int answers_before_cancel = 1000000;
  void on_archive_handler_password_requested(vo_archive_handler* engine) override { engine->password.clear(); }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return kind == 0 || answers_before_cancel-- > 0;
  }
};

}  // namespace

TEST(ZipEditing, RemoveByIndexWithNameCheck) {
  TempDir dir;
  const std::string path = copy_fixture(dir, "hostile/zip-duplicates.zip");
  // Mode 0640 is set so the test can check later that the edit kept the archive's permissions.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(path));
  EXPECT_EQ(listed_paths(engine), (std::vector<std::string>{"/a-/b.txt", "/dup.txt", "/dup.txt", "/keep.txt"}));
  // The second of two members named dup.txt, and a member whose listed path differs from its name.
  EXPECT_TRUE(engine.remove_entries({{1, "/dup.txt"}, {2, "/a-/b.txt"}}));
  EXPECT_EQ(listed_paths(engine), (std::vector<std::string>{"/dup.txt", "/keep.txt"}));
  TempDir out;
  // The dup.txt that remains holds "first\n", which shows that index 1 picked the second of the
  // two.
  ASSERT_TRUE(engine.extract_to_file(find_entry(engine, "/dup.txt")->index, out / "dup.txt"));
  EXPECT_EQ(read_file(out / "dup.txt"), "first\n");
  EXPECT_TRUE(seven_zip_tests(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The rewritten archive keeps the 0640 mode set before editing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  expect_only_archive(dir);

  // A record whose member is not there changes nothing.
  const std::string before = read_file(path);
  // Index 0 names the surviving dup.txt, but index 7 does not exist. The whole call fails, and the
  // valid first record is not applied either.
  EXPECT_FALSE(engine.remove_entries({{0, "/dup.txt"}, {7, "/missing.txt"}}));
  EXPECT_EQ(read_file(path), before);
}

TEST(ZipEditing, CancelDuringCollectionRemovesNothing) {
  TempDir dir;
  const std::string path = copy_fixture(dir, "zip/plain.zip");
  const std::string before = read_file(path);
  CancellingDelegate delegate;
  // One non-zero progress report passes and the next cancels the removal of both members.
  delegate.answers_before_cancel = 1;
  vo_zip_archive engine;
  engine.has_delegate = true;
  engine.delegate = &delegate;
  ASSERT_TRUE(engine.open(path));
  engine.load_entries();
  const auto* a = find_entry(engine, "/.hidden");
  const auto* b = find_entry(engine, "/empty.txt");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(engine.remove_entries({{a->index, a->path}, {b->index, b->path}}));
  EXPECT_EQ(read_file(path), before);
}

// Kept members are copied in pieces between which the edit may be stopped.
TEST(ZipEditing, CancelWhileCopyingKeptMembersLeavesTheOriginal) {
  struct StopAtMember : vo_archive_handler_delegate {
    std::string name;
    int reports = 0;
    void on_archive_handler_password_requested(vo_archive_handler*) override {}
    void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
    bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string text) override {
      // Returns false only for the second report whose text is name. The first report for
      // mixed.bin passes, and the second stops the edit.
      return text != name || ++reports < 2;
    }
  };
  TempDir dir;
  const std::string path = copy_fixture(dir, "basic.zip");
  const std::string before = read_file(path);
  StopAtMember delegate;
  delegate.name = "mixed.bin";  // 1.4 MB, copied in more than one piece
  vo_zip_archive engine;
  engine.has_delegate = true;
  engine.delegate = &delegate;
  ASSERT_TRUE(engine.open(path));
  engine.load_entries();
  const auto* readme = find_entry(engine, "/docs/readme.txt");
  ASSERT_TRUE(readme);
  // Removing readme.txt means copying the kept members, mixed.bin among them, into the new
  // archive. The stop comes during that copy.
  EXPECT_FALSE(engine.remove_entries({{readme->index, readme->path}}));
  // Exactly two reports for mixed.bin show that the edit stopped between its pieces, not before or
  // after the whole copy.
  EXPECT_EQ(delegate.reports, 2);
  EXPECT_EQ(read_file(path), before);
  expect_only_archive(dir);
}

// 200 files and an empty folder in one call, one of them replacing a member: one change that
// 7zz, unzip and Python's zipfile find sound. Stopped at the 100th new member, or failing at a
// file that vanished after the 150th, the call changes nothing at all.
TEST(ZipEditing, AddManyInOneChange) {
  // Records each progress text in order, collapsing immediate repeats, and cancels at a report
  // whose text equals name. With name left empty, only a report with empty text would cancel.
  struct StopAtName : vo_archive_handler_delegate {
    std::string name;
    std::vector<std::string> reported;
    void on_archive_handler_password_requested(vo_archive_handler*) override {}
    void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
    bool on_archive_handler_progress(uint32_t, vo_archive_handler*, uint64_t, uint64_t, std::string text) override {
      if (reported.empty() || reported.back() != text) reported.push_back(text);
      return text != name;
    }
  };
  TempDir source;
  ::mkdir((source / "empty").c_str(), 0755);
  std::vector<vo_zip_add_item> items;
  for (int i = 0; i < 200; ++i) {
    // Zero-padded names, such as f007.txt for i = 7 and f042.txt for i = 42, keep sorted listings
    // in numeric order.
    const std::string name = "f" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".txt";
    vortel::test::write_file(source / name, "file " + std::to_string(i) + "\n");
    // nullopt means these items replace no member.
    items.push_back({source / name, "/many/" + name, std::nullopt});
  }
  // The empty folder is the 201st item, so a successful add brings 201 new entries.
  items.push_back({source / "empty", "/many/empty", std::nullopt});
  // Three runs, each on a fresh copy: one succeeds, one is cancelled at many/f100.txt, and one
  // meets a source file that does not exist.
  for (const std::string happening : {"", "stop", "vanished"}) {
    SCOPED_TRACE(happening);
    TempDir dir;
    const std::string path = copy_fixture(dir, "zip/plain.zip");
    const std::string before = read_file(path);
    StopAtName delegate;
    if (happening == "stop") delegate.name = "many/f100.txt";
    vo_zip_archive engine;
    engine.has_delegate = true;
    engine.delegate = &delegate;
    ASSERT_TRUE(engine.open(path));
    const auto paths_before = listed_paths(engine);
    const auto* readme = find_entry(engine, "/docs/readme.txt");
    ASSERT_TRUE(readme);
    std::vector<vo_zip_add_item> batch = items;
    // The last item puts mixed.bin at /docs/readme.txt. It names the old member by index and path,
    // so that member is removed in the same change.
    batch.push_back({fixture("src/mixed.bin"), "/docs/readme.txt", vo_zip_remove_item{readme->index, readme->path}});
    // Item 151 is f151.txt, now pointed at a file never created, so reading fails after f000 to
    // f150 have gone in.
    if (happening == "vanished") batch[151].disk_path = source / "gone.txt";
    if (!happening.empty()) {
      EXPECT_FALSE(engine.add_files(batch));
      // A cancel and a missing source file are reported as different failure kinds.
      EXPECT_EQ(engine.last_failure.kind, happening == "stop" ? vo_failure_kind::cancelled : vo_failure_kind::io);
      EXPECT_EQ(read_file(path), before);
      expect_only_archive(dir);
      // The engine's own listing also still matches the original, not the half-built change.
      EXPECT_EQ(listed_paths(engine), paths_before);
      continue;
    }
    ASSERT_TRUE(engine.add_files(batch));
    // Each new member is reported by name, in order, as it goes in.
    std::vector<std::string> added_reports;
    for (const std::string& text : delegate.reported) {
      if (text.rfind("many/f", 0) == 0) added_reports.push_back(text);
    }
    // The delegate collapsed repeated reports, so each new file appears once. Entry 100 being
    // f100.txt shows that reports follow item order.
    ASSERT_EQ(added_reports.size(), 200u);
    EXPECT_EQ(added_reports[100], "many/f100.txt");
    const auto paths = listed_paths(engine);
    // 201 new entries; the replacement readme takes the old one's place and adds none.
    EXPECT_EQ(paths.size(), paths_before.size() + 201);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/docs/readme.txt"), 1);
    // Folders are listed with a trailing "/", so the empty folder appears as /many/empty/.
    EXPECT_TRUE(std::count(paths.begin(), paths.end(), "/many/empty/"));
    EXPECT_TRUE(seven_zip_tests(path));
    EXPECT_EQ(run_command({"unzip", "-tq", path}).exit_code, 0);
    // zipfile's testzip returns the first bad member's name or None, so the script exits 0 only
    // when every member checks out.
    EXPECT_EQ(run_command({"python3", "-c",
                           "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1]) as z: sys.exit(z.testzip() is not None)",
                           path})
                  .exit_code,
              0);
    TempDir out;
    ASSERT_EQ(run_command({"unzip", "-q", path, "-d", out.path()}).exit_code, 0);
    EXPECT_EQ(read_file(out / "many/f150.txt"), "file 150\n");
    EXPECT_EQ(read_file(out / "docs/readme.txt"), read_file(fixture("src/mixed.bin")));
    struct stat st {};
    EXPECT_TRUE(::stat((out / "many/empty").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    expect_only_archive(dir);
  }
}

TEST(ZipEditing, AddAndEncryptPassSevenZip) {
  TempDir dir;
  const std::string path = copy_fixture(dir, "zip/plain.zip");
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(path));
  ASSERT_FALSE(engine.is_split_archive());
  ASSERT_TRUE(engine.add_file(fixture("src/mixed.bin"), "/added/mixed.bin"));
  auto paths = listed_paths(engine);
  EXPECT_TRUE(std::count(paths.begin(), paths.end(), "/added/mixed.bin"));
  EXPECT_TRUE(seven_zip_tests(path));

  // The same archive is encrypted twice, first with AES-128 and then with AES-256. Each pass must
  // leave an archive that 7zz accepts under the new password.
  for (const bool aes256 : {false, true}) {
    const std::string password = aes256 ? "pw-256" : "pw-128";
    ASSERT_TRUE(engine.encrypt_all(password, aes256));
    // A successful encrypt_all leaves the new password in the engine.
    EXPECT_EQ(engine.password, password);
    EXPECT_TRUE(seven_zip_tests(path, password));
    const auto slt = run_command({"7zz", "l", "-slt", "-p" + password, path}).out;
    // 7zz's technical listing names the method, which shows the key size used.
    EXPECT_NE(slt.find(aes256 ? "AES-256" : "AES-128"), std::string::npos);
    engine.load_entries();
    // Folders are exempt; every file member must report encryption.
    for (const auto& e : engine.entries) {
      if (!e.is_folder) {
        EXPECT_TRUE(e.is_encrypted) << e.path;
      }
    }
  }
  TempDir out;
  // Extracting with the AES-256 password shows that the second pass re-encrypted members that were
  // already AES-128.
  ASSERT_EQ(run_command({"7zz", "x", "-ppw-256", "-o" + out.path(), path}).exit_code, 0);
  EXPECT_EQ(read_file(out / "added/mixed.bin"), read_file(fixture("src/mixed.bin")));
  EXPECT_EQ(read_file(out / "docs/readme.txt"), read_file(fixture("src/docs/readme.txt")));
  expect_only_archive(dir);
}

TEST(ZipEditing, FailedWriteLeavesTheOriginal) {
  struct Operation {
    const char* name;
    bool (*run)(vo_zip_archive&);
  };
  const Operation operations[] = {
      {"remove",
       [](vo_zip_archive& e) {
         const auto* entry = find_entry(e, "/docs/readme.txt");
         return e.remove_entries({{entry->index, entry->path}});
       }},
      {"add", [](vo_zip_archive& e) { return e.add_file(fixture("src/mixed.bin"), "/new.bin"); }},
      {"replace",
       [](vo_zip_archive& e) {
         const auto* entry = find_entry(e, "/docs/readme.txt");
         return e.replace_file({entry->index, entry->path}, fixture("src/mixed.bin"), entry->path);
       }},
      {"encrypt AES-128", [](vo_zip_archive& e) { return e.encrypt_all("secret", false); }},
      {"encrypt AES-256", [](vo_zip_archive& e) { return e.encrypt_all("secret", true); }},
  };
  for (const auto& op : operations) {
    // The first, second and fourth write of the zip output layer fail in turn, so each operation
    // is cut off at several points.
    for (const uint64_t nth : {1u, 2u, 4u}) {
      TempDir dir;
      const std::string path = copy_fixture(dir, "basic.zip");
      const std::string before = read_file(path);
      vo_zip_archive engine;
      ASSERT_TRUE(engine.open(path));
      engine.load_entries();
      // A successful encrypt_all replaces the password, so after each failure it must still be
      // "earlier".
      engine.password = "earlier";
      vortel::zip::fail_nth_write_for_testing(nth);
      EXPECT_FALSE(op.run(engine)) << op.name << " " << nth;
      // Passing 0 ends the injected failure, so the add_file below can write.
      vortel::zip::fail_nth_write_for_testing(0);
      EXPECT_EQ(read_file(path), before) << op.name << " " << nth;
      expect_only_archive(dir);
      // The engine still works on the original, with the password it had.
      EXPECT_EQ(engine.password, "earlier");
      // 14 is basic.zip's count of recorded members, unchanged by the failed edit.
      EXPECT_EQ(listed_paths(engine).size(), 14u);
      TempDir out;
      const auto* readme = find_entry(engine, "/docs/readme.txt");
      ASSERT_TRUE(readme) << op.name << " " << nth;
      EXPECT_TRUE(engine.extract_to_file(readme->index, out / "r.txt"));
      // After a failed encryption, new members are still added without encryption.
      ASSERT_TRUE(engine.add_file(fixture("src/empty.txt"), "/later.txt")) << op.name << " " << nth;
      engine.load_entries();
      const auto* later = find_entry(engine, "/later.txt");
      ASSERT_TRUE(later) << op.name << " " << nth;
      EXPECT_FALSE(later->is_encrypted) << op.name;
    }
  }
}

// Opened straight from the fixture, since every edit below must be refused on a split archive.
TEST(ZipEditing, SplitArchivesAreNotChanged) {
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(fixture("zip/split.zip")));
  EXPECT_TRUE(engine.is_split_archive());
  EXPECT_FALSE(engine.add_file(fixture("src/empty.txt"), "/x"));
  EXPECT_FALSE(engine.replace_file({0, "/x"}, fixture("src/empty.txt"), "/x"));
  EXPECT_FALSE(engine.encrypt_all("pw", true));
}

// The old member goes in the same change that brings the new one; found by index with its
// name checked, or by name for a member added since the last listing.
TEST(ZipEditing, ReplaceInOneChange) {
  TempDir dir;
  const std::string path = copy_fixture(dir, "zip/plain.zip");
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(path));
  const size_t count = listed_paths(engine).size();
  const auto* readme = find_entry(engine, "/docs/readme.txt");
  ASSERT_TRUE(readme);
  ASSERT_TRUE(engine.replace_file({readme->index, readme->path}, fixture("src/mixed.bin"), "/docs/readme.txt"));
  EXPECT_EQ(listed_paths(engine).size(), count);
  EXPECT_TRUE(seven_zip_tests(path));
  TempDir out;
  readme = find_entry(engine, "/docs/readme.txt");
  ASSERT_TRUE(readme && engine.extract_to_file(readme->index, out / "r"));
  EXPECT_EQ(read_file(out / "r"), read_file(fixture("src/mixed.bin")));

  ASSERT_TRUE(engine.add_file(fixture("src/empty.txt"), "/fresh.txt"));
  ASSERT_TRUE(engine.replace_file({0, "/fresh.txt"}, fixture("src/docs/readme.txt"), "/fresh.txt"));
  const auto paths = listed_paths(engine);
  // Only one /fresh.txt remains, so the old member went out in the same change that brought the
  // new one.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/fresh.txt"), 1);
  // count + 1: replacing readme added nothing, and /fresh.txt added one.
  EXPECT_EQ(paths.size(), count + 1);

  // A member that is not there: nothing changes.
  const std::string before = read_file(path);
  EXPECT_FALSE(engine.replace_file({3, "/missing.txt"}, fixture("src/empty.txt"), "/missing.txt"));
  EXPECT_EQ(read_file(path), before);
  expect_only_archive(dir);
}

// Another program puts a different file at the archive's name, or writes into the archive,
// after it was read: no change is written over that file.
TEST(ZipEditing, FileChangedSinceReadingIsLeftAlone) {
  // Each change runs after the archive was opened and listed, so the engine's view no longer
  // matches the file on disk.
  const std::pair<const char*, void (*)(const std::string&, const std::string&)> changes[] = {
      {"replaced",
       [](const std::string& path, const std::string& other) {
         vortel::test::write_file(path + ".other", read_file(other));
         // rename puts a different file under the same name.
         ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
       }},
      {"written into", [](const std::string& path, const std::string&) {
         // Here the file keeps its name but gains bytes at the end.
         vortel::test::write_file(path, read_file(path) + "appended by another program");
       }}};
  for (const auto& [name, change] : changes) {
    TempDir dir;
    const std::string path = copy_fixture(dir, "basic.zip");
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    engine.load_entries();
    change(path, fixture("zip/plain.zip"));
    const std::string changed = read_file(path);
    EXPECT_FALSE(engine.add_file(fixture("src/empty.txt"), "/later.txt")) << name;
    const auto* readme = find_entry(engine, "/docs/readme.txt");
    ASSERT_TRUE(readme) << name;
    EXPECT_FALSE(engine.remove_entries({{readme->index, readme->path}})) << name;
    EXPECT_FALSE(engine.encrypt_all("secret", true)) << name;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both archives' bytes.
    EXPECT_TRUE(read_file(path) == changed) << name;
    expect_only_archive(dir);
  }
}

// Another program changes the archive while the edit is being written, just before the edit's
// result would be put in place: that program's file is kept and ours goes.
TEST(ZipEditing, ArchiveChangedDuringTheEditIsKept) {
  // The commit hook applies each change, called with the final path just before the edited archive
  // would take its place.
  const std::pair<const char*, void (*)(const std::string&)> changes[] = {
      {"replaced",
       [](const std::string& path) {
         vortel::test::write_file(path + ".other", read_file(fixture("zip/plain.zip")));
         ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
       }},
      {"rewritten",
       [](const std::string& path) {
         std::string data = read_file(path);
         // Flipping the low bit of the middle byte keeps the size but changes the content.
         data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 1);
         vortel::test::write_file(path, data);
       }},
      {"appended to",
       [](const std::string& path) { vortel::test::write_file(path, read_file(path) + "more from another program"); }},
      {"deleted", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
  };
  for (const auto& [name, change] : changes) {
    TempDir dir;
    const std::string path = copy_fixture(dir, "basic.zip");
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    engine.load_entries();
    std::string changed;
    bool deleted = false;
    // The hook records whether the path still exists and, if so, its bytes after the change, for
    // the checks made once add_file returns.
    vortel::zip::set_commit_hook_for_testing([&, change = change](const std::string& final_path) {
      EXPECT_EQ(final_path, path);
      change(path);
      deleted = !vortel::test::exists(path);
      if (!deleted) changed = read_file(path);
    });
    EXPECT_FALSE(engine.add_file(fixture("src/empty.txt"), "/later.txt")) << name;
    // An empty hook is installed so that later edits commit without running the change.
    vortel::zip::set_commit_hook_for_testing({});
    // When the archive was deleted, the edit must neither recreate it nor leave its temporary
    // file, so the folder ends up empty.
    if (deleted) {
      EXPECT_TRUE(tree_files(dir.path()).empty()) << name;
    } else {
      EXPECT_TRUE(read_file(path) == changed) << name;
      expect_only_archive(dir);
    }
  }
}

// An edit made by another user (here root) keeps the archive's owner, group and "user."
// extended attributes.
TEST(ZipEditing, OwnerGroupAndAttributesStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TempDir dir;
  const std::string path = copy_fixture(dir, "basic.zip");
  // The owner and group differ from root, which runs the edit, so finding them afterwards shows
  // they were carried over to the result.
  ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Some file systems do not support extended attributes, so the attribute check runs only if
  // setting one succeeded.
  const bool attributes = ::setxattr(path.c_str(), "user.origin", "kept", 4, 0) == 0;
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(path));
  engine.load_entries();
  ASSERT_TRUE(engine.add_file(fixture("src/empty.txt"), "/later.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  // 07777 also covers the setuid, setgid and sticky bits, which must stay clear as in 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  expect_only_archive(dir);
}

// Past the file size limit (ulimit -f), with SIGXFSZ ignored as the program does, the edit fails
// saying why, and the archive stays as it was.
TEST(ZipEditing, FileSizeLimitIsNamed) {
  TempDir dir;
  const std::string path = copy_fixture(dir, "basic.zip");
  const std::string before = read_file(path);
  // The limit and the ignored signal are set in a child process, so the test runner itself is
  // unaffected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is the archive's size plus 1000 bytes, so adding the 1.4 MB mixed.bin has to
    // exceed it.
    const struct rlimit limit {before.size() + 1000, before.size() + 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    vo_zip_archive engine;
    if (!engine.open(path)) ::_exit(3);
    // The child exits 0 only if the add failed with the reason text "File too large"; exit 3 marks
    // a failed open and 1 any other result.
    const bool added = engine.add_file(fixture("src/mixed.bin"), "/big.bin");
    ::_exit(!added && vortel::reason::text(engine.last_failure) == "File too large" ? 0 : 1);
  }
  int status = 0;
  // The parent checks the child's exit status, then that the archive and its folder are unchanged.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), before);
  expect_only_archive(dir);
}
