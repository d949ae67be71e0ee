// Changing in place ZIP archives that other writers made (Info-ZIP, bsdtar, Python's zipfile,
// 7zz): the result passes the independent testers, and every member that was not touched keeps
// its data and its record (name, time, attributes, comment, method) as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "engines/vo_zip_archive.h"
#include "support/test_support.h"

using vortel::test::fixture;
using vortel::test::read_file;
using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::tree_files;

namespace {

// One line per member: name, then its record, then a hash of its stored data, then a hash of
// all its bytes up to the next member or the directory (local header, data, data descriptor);
// then the archive comment. Python's reader is independent of ours.
constexpr const char* kListing = R"(
import hashlib, struct, sys, zipfile
path = sys.argv[1]
data = open(path, "rb").read()
with zipfile.ZipFile(path) as z:
    starts = sorted(i.header_offset for i in z.infolist()) + [z.start_dir]
    for i in z.infolist():
        at = i.header_offset
        n, e = struct.unpack("<HH", data[at + 26:at + 30])
        stored = data[at + 30 + n + e:at + 30 + n + e + i.compress_size]
        whole = data[at:starts[starts.index(at) + 1]]
        print(i.filename, "%s %d %s %d" % (i.date_time, i.external_attr, i.comment.hex(), i.file_size),
              "%d %08x %s" % (i.compress_type, i.CRC, hashlib.sha1(stored).hexdigest()),
              hashlib.sha1(whole).hexdigest(), sep="\t")
    print("", "comment " + z.comment.hex(), "", "", sep="\t")
)";

// Exits with 0 only when zipfile's testzip finds no bad member, using argv[2] as the password,
// with "" for plain archives.
constexpr const char* kPythonTest = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.setpassword(sys.argv[2].encode())
    sys.exit(z.testzip() is not None)
)";

// One member's fields from kListing, kept apart so that an encrypting edit can be checked on meta
// alone.
struct Record {
  std::string meta;    // time, attributes, comment, size
  std::string stored;  // method, CRC, hash of the stored data
  std::string whole;   // hash of the member's bytes as stored, headers included
};

// Maps each name to the next three tab-separated fields. kListing's last line has an empty name,
// so the archive comment lands under the key "" as {"comment <hex>", "", ""} and is compared like
// a member's record.
std::map<std::string, Record> python_listing(const std::string& path) {
  const auto r = run_command({"python3", "-c", kListing, path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, Record> records;
  size_t at = 0;
  // Only lines ending in a newline are taken; Python's print ends every line with one.
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
    records[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1, t3 - t2 - 1),
                                   line.substr(t3 + 1)};
  }
  return records;
}

// seven_zip_warns is kept apart from seven_zip because 7zz can pass an archive and still print
// WARNING.
struct Testers {
  bool seven_zip = false;
  bool seven_zip_warns = false;
  bool unzip = false;
  bool python = false;
};

// Runs 7zz, unzip and Python on the same file with the same password; each field is true when that
// tester exited with 0.
Testers run_testers(const std::string& path, const std::string& password) {
  Testers t;
  const auto s = run_command({"7zz", "t", "-p" + password, path});
  t.seven_zip = s.exit_code == 0;
  t.seven_zip_warns = (s.out + s.err).find("WARNING") != std::string::npos;
  t.unzip = run_command({"unzip", "-t", "-P", password, path}).exit_code == 0;
  t.python = run_command({"python3", "-c", kPythonTest, path, password}).exit_code == 0;
  return t;
}

// The exit code of 7zz is ignored: a failed extraction shows up as missing or different files when
// the result is compared.
std::vector<std::pair<std::string, std::string>> extracted(const std::string& path, const std::string& password) {
  TempDir out;
  run_command({"7zz", "x", "-p" + password, "-o" + out.path(), path});
  return tree_files(out.path());
}

enum class Op { kRemoveFile, kRemoveFolder, kAdd, kEncrypt128, kEncrypt256 };

struct Row {
  const char* fixture;
  const char* password;  // the archive's, known to the engine as if the user had given it
  Op op;
  const char* why;
};

// Collects every entry with a real index whose path is the target or lies below it. The "/" suffix
// in the prefix test keeps "/sub" from matching "/subway". An empty selection counts as failure,
// so a fixture without the target cannot pass by removing nothing. kEncrypt128 passes false and
// kEncrypt256 passes true.
bool run_op(vo_zip_archive& engine, Op op, const std::string& added) {
  engine.load_entries();
  std::vector<vo_zip_remove_item> items;
  const std::string target = op == Op::kRemoveFile ? "/a.txt" : "/sub";
  for (const auto& e : engine.entries) {
    if (e.index != vo_archive_entry::kImpliedIndex && (e.path == target || e.path.rfind(target + "/", 0) == 0)) {
      items.push_back({e.index, e.path});
    }
  }
  switch (op) {
    case Op::kRemoveFile:
    case Op::kRemoveFolder: return !items.empty() && engine.remove_entries(items);
    case Op::kAdd: return engine.add_file(added, "/added/new.txt");
    case Op::kEncrypt128: return engine.encrypt_all("new-pw", false);
    case Op::kEncrypt256: return engine.encrypt_all("new-pw", true);
  }
  return false;
}

// Names here are as Python lists them, without the leading slash; the same test filters both the
// old records and the files 7zz extracts.
bool removed_by(Op op, const std::string& name) {
  if (op == Op::kRemoveFile) return name == "a.txt";
  return op == Op::kRemoveFolder && name.rfind("sub/", 0) == 0;
}

// Returning false from the progress callback for the one kind in cancelled_kind cancels the
// operation; the other callbacks do nothing.
struct CancellingDelegate : vo_archive_handler_delegate {
  uint32_t cancelled_kind = 0;
  void on_archive_handler_password_requested(vo_archive_handler*) override {}
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    return kind != cancelled_kind;
  }
};

}  // namespace

TEST(ZipEditInterop, UntouchedMembersSurviveEveryWriter) {
  const Row rows[] = {
      {"iz-comments.zip", "", Op::kRemoveFile, "member comments are copied"},
      {"iz-comments.zip", "", Op::kEncrypt256, "member comments stay with encrypted members"},
      {"prefix-plain.zip", "", Op::kRemoveFolder, "a program before unadjusted offsets is kept"},
      {"prefix-adjusted.zip", "", Op::kAdd, "a program before adjusted offsets is kept"},
      {"py-lzma.zip", "", Op::kRemoveFile, "LZMA members, which we cannot decode, are copied"},
      {"7z-deflate64.zip", "", Op::kAdd, "Deflate64 members, which we cannot decode, are copied"},
      {"7z-lzma.zip", "", Op::kEncrypt256, "undecodable members are encrypted as they are"},
      {"bt-stream.zip", "", Op::kRemoveFile, "data descriptors and zeros after the end record"},
      {"bt-zipcrypt.zip", "secret", Op::kEncrypt128, "traditional with data descriptors to AES"},
      {"7z-aes.zip", "secret", Op::kAdd, "AES members copied beside a new plain one"},
      {"iz-zip64.zip", "", Op::kEncrypt256, "Zip64 local fields"},
      {"py-names.zip", "", Op::kRemoveFolder, "names with and without the UTF-8 flag, archive comment"},
      {"py-empty-comment.zip", "", Op::kAdd, "an archive with no member but a comment"},
      {"py-stream-zip64.zip", "", Op::kRemoveFile, "data descriptors with Zip64 sizes"},
      {"unsigned-descriptors.zip", "", Op::kAdd, "data descriptors without their signature"},
      {"disagreeing-descriptor.zip", "", Op::kRemoveFile, "a data descriptor that disagrees with the directory"},
  };
  TempDir source;
  const std::string added = source / "new.txt";
  vortel::test::write_file(added, "a file added later\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + ": " + row.why);
    TempDir dir;
    const std::string original = fixture("zipedit/" + std::string(row.fixture));
    // The engine edits a copy in a fresh folder, so the fixture stays unchanged as the reference.
    const std::string path = dir / "archive.zip";
    vortel::test::write_file(path, read_file(original));
    const bool encrypting = row.op == Op::kEncrypt128 || row.op == Op::kEncrypt256;
    // The password the result opens with: "new-pw" after encryption, the archive's own otherwise.
    const std::string new_password = encrypting ? "new-pw" : row.password;

    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    engine.password = row.password;
    ASSERT_TRUE(run_op(engine, row.op, added));
    // Exactly one file afterwards: the edit leaves no other file beside the archive.
    ASSERT_EQ(tree_files(dir.path()).size(), 1u);

    // The bytes before the archive proper (a self-extractor's program) are still there.
    const std::string old_bytes = read_file(original), new_bytes = read_file(path);
    // The first signature found marks where the archive starts. An archive with no members has
    // only the end record, and find's npos loses to the other result in min; a prefix of 0
    // compares two empty strings.
    const size_t prefix = std::min(old_bytes.find("PK\x03\x04"), old_bytes.find("PK\x05\x06"));
    EXPECT_EQ(new_bytes.substr(0, prefix), old_bytes.substr(0, prefix));

    // Each tester that passes the original passes the result; AES is beyond unzip and Python.
    // 7zz warns of any bytes before an archive.
    const Testers before = run_testers(original, row.password), after = run_testers(path, new_password);
    // unzip and Python are not held to their earlier verdict for AES; encryption ops and fixtures
    // named with "aes" count as AES.
    const bool aes = encrypting || std::string(row.fixture).find("aes") != std::string::npos;
    EXPECT_TRUE(after.seven_zip);
    // A new warning is accepted only if the original warned too or bytes come before the archive.
    EXPECT_TRUE(before.seven_zip_warns || prefix > 0 || !after.seven_zip_warns);
    EXPECT_TRUE(aes || !before.unzip || after.unzip);
    EXPECT_TRUE(aes || !before.python || after.python);

    const auto old_records = python_listing(original), new_records = python_listing(path);
    for (const auto& [name, record] : old_records) {
      if (removed_by(row.op, name)) {
        EXPECT_EQ(new_records.count(name), 0u) << name;
        continue;
      }
      const auto it = new_records.find(name);
      ASSERT_NE(it, new_records.end()) << name;
      EXPECT_EQ(it->second.meta, record.meta) << name;
      // Encrypting rewrites every member's stored bytes, so stored and whole are compared only for
      // other ops.
      if (!encrypting) {
        EXPECT_EQ(it->second.stored, record.stored) << name;
        EXPECT_EQ(it->second.whole, record.whole) << name;
      }
    }
    // 7zz does not read an archive whose offsets ignore the bytes before it.
    if (!before.seven_zip) continue;
    auto expected = extracted(original, row.password);
    // The expected tree is the original's extraction without the removed files, plus the added
    // file for kAdd, sorted like tree_files' output.
    std::erase_if(expected, [&](const auto& file) { return removed_by(row.op, file.first); });
    if (row.op == Op::kAdd) expected.emplace_back("added/new.txt", read_file(added));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(extracted(path, new_password), expected);

  }
}

TEST(ZipEditInterop, RefusedEditsLeaveTheOriginal) {
  TempDir dir;
  const std::string path = dir / "archive.zip";
  // A wrong password that passes the one-byte check of traditional encryption: encrypting anew
  // what it decrypts to would destroy the member.
  vortel::test::write_file(path, read_file(fixture("zipedit/trad-one.zip")));
  // Snapshot of the archive, compared after the refused attempt and reused for the permission
  // cases below.
  const std::string before = read_file(path);
  {
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    engine.password = read_file(fixture("zipedit/trad-one.wrong-password"));
    // The wrong password is refused without touching the file; the same engine then succeeds with
    // the right one.
    EXPECT_FALSE(engine.encrypt_all("new-pw", true));
    EXPECT_EQ(read_file(path), before);
    engine.password = "secret";
    EXPECT_TRUE(engine.encrypt_all("new-pw", true));
    EXPECT_EQ(run_command({"7zz", "t", "-pnew-pw", path}).exit_code, 0);
  }

  // Cancelled while the members are encrypted anew.
  vortel::test::write_file(path, read_file(fixture("zipedit/7z-lzma.zip")));
  const std::string lzma = read_file(path);
  {
    CancellingDelegate delegate;
    delegate.cancelled_kind = 2;
    vo_zip_archive engine;
    engine.has_delegate = true;
    engine.delegate = &delegate;
    ASSERT_TRUE(engine.open(path));
    EXPECT_FALSE(engine.encrypt_all("new-pw", false));
  }
  EXPECT_EQ(read_file(path), lzma);
  EXPECT_EQ(tree_files(dir.path()).size(), 1u);

  // An archive without write permission is not changed, not even by the superuser.
  vortel::test::write_file(path, before);
  // A read-only archive: add_file must fail and the bytes must stay as they were.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  {
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    EXPECT_TRUE(engine.is_split_archive());
    EXPECT_FALSE(engine.add_file(path, "/x"));
  }
  EXPECT_EQ(read_file(path), before);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // The archive is writable again, but its folder is not; encrypt_all must still be refused.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  {
    vo_zip_archive engine;
    ASSERT_TRUE(engine.open(path));
    EXPECT_FALSE(engine.encrypt_all("pw", true));
  }
  // Write access to the folder is given back before the checks, since TempDir cannot remove its
  // files without it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(tree_files(dir.path()).size(), 1u);
}

TEST(ZipEditInterop, SelfExtractorEmptiedAndFilledAgain) {
  TempDir dir;
  const std::string path = dir / "archive.zip";
  const std::string original = read_file(fixture("zipedit/prefix-adjusted.zip"));
  vortel::test::write_file(path, original);
  // The program is everything before the first local header.
  const std::string program = original.substr(0, original.find("PK\x03\x04"));
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(path));
  engine.load_entries();
  std::vector<vo_zip_remove_item> all;
  for (const auto& e : engine.entries) {
    if (e.index != vo_archive_entry::kImpliedIndex) all.push_back({e.index, e.path});
  }
  // Every real entry is removed, which leaves only the program and the end records.
  ASSERT_TRUE(engine.remove_entries(all));
  EXPECT_EQ(read_file(path).substr(0, program.size()), program);
  // unzip takes an empty directory only at offset 0; anything else is "corrupt" to it.
  const auto empty = run_command({"unzip", "-t", path});
  EXPECT_NE(empty.out.find("zipfile is empty"), std::string::npos) << empty.out;
  EXPECT_EQ((empty.out + empty.err).find("error"), std::string::npos) << empty.out << empty.err;

  TempDir source;
  vortel::test::write_file(source / "new.txt", "back again\n");
  // The same engine fills the emptied archive again; the program must still come first, and both
  // testers must pass.
  ASSERT_TRUE(engine.add_file(source / "new.txt", "/new.txt"));
  EXPECT_EQ(read_file(path).substr(0, program.size()), program);
  EXPECT_EQ(run_command({"unzip", "-t", path}).exit_code, 0);
  EXPECT_EQ(run_command({"python3", "-c", kPythonTest, path, ""}).exit_code, 0);
}
