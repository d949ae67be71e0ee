// New archives written through voZipFile, read by every independent reader: libarchive (bsdtar),
// Python's zipfile, Info-ZIP unzip and 7zz; names, sizes, times and contents against the sources.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "engines/voZipFile.h"
#include "support/test_support.h"

using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::tree_files;
using vortel::test::write_file;

namespace {

constexpr time_t kTime = 1600000000;  // an even second: DOS times keep it exactly
const std::string kPassword = "pw";
const std::string kNonAscii = "ünï/日本語/ファイル.txt";

std::string long_name() { return std::string(200, 'l') + "/" + std::string(120, 'n') + ".txt"; }

// Compressible and incompressible data (over a megabyte, so that 1 MB volumes split it), an
// empty file, non-ASCII and long names, an empty folder; every time kTime.
void make_sources(const std::string& root) {
  namespace fs = std::filesystem;
  std::string text;
  while (text.size() < 200000) text += "line " + std::to_string(text.size()) + " of some compressible text\n";
  std::mt19937 rng(11);
  std::string random(1500000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  fs::create_directories(root + "/ünï/日本語");
  fs::create_directories(root + "/" + std::string(200, 'l'));
  fs::create_directories(root + "/folder");
  write_file(root + "/text.txt", text);
  write_file(root + "/random.bin", random);
  write_file(root + "/empty.txt", "");
  write_file(root + "/" + kNonAscii, "non-ASCII\n");
  write_file(root + "/" + long_name(), "long\n");
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, item.path().c_str(), times, 0), 0);
  }
}

struct Variant {
  const char* name;
  bool bzip2;
  int encryption;  // -1 none, 0 traditional, 1..3 AES strength
  int split_mb;    // 0: one file
};

void write_archive(const Variant& v, const std::string& root, const std::string& path) {
  voZipFile zip;
  ASSERT_TRUE(v.split_mb ? zip.createSplitArchive(path, v.split_mb) : zip.open(path, 3));
  zip.setBZIP2(v.bzip2);
  if (v.encryption >= 0) {
    zip.setEncryptionMethod(v.encryption);
    zip.setPassword(kPassword);
  }
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(item.path(), root).string();
    ASSERT_TRUE(zip.addNewFile(item.path().string(), "/" + rel)) << rel;
  }
  ASSERT_TRUE(zip.close());
}

std::vector<std::string> with_password(std::vector<std::string> argv, const std::string& option, bool encrypted) {
  if (encrypted) argv.insert(argv.begin() + 2, option + kPassword);
  return argv;
}

vortel::test::CommandResult bsdtar(std::vector<std::string> args, bool encrypted) {
  std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8", "bsdtar"};
  if (encrypted) argv.insert(argv.end(), {"--passphrase", kPassword});
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

// Path -> contents, compared by equality without printing megabytes on a mismatch.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const std::string& root) {
  const auto files = tree_files(root);
  return Tree(files.begin(), files.end());
}
std::string difference(const Tree& got, const Tree& want) {
  std::string d;
  for (const auto& [path, data] : want) {
    const auto it = got.find(path);
    if (it == got.end()) d += "missing " + path + "\n";
    else if (it->second != data) d += "differs " + path + "\n";
  }
  for (const auto& [path, data] : got) {
    if (!want.count(path)) d += "extra " + path + "\n";
  }
  return d;
}

// After a join that may escape the non-ASCII name: the member under an escaped "#U…" name is
// taken as that member, and `on_disk` maps it to the name it was extracted under. Returns what
// is wrong: more than one escaped name, or both names.
std::string rename_escaped(Tree& got, std::map<std::string, std::string>& on_disk) {
  std::vector<std::string> escaped;
  for (const auto& [path, data] : got) {
    if (path.rfind("#U", 0) == 0) escaped.push_back(path);
  }
  if (escaped.empty()) return "";
  if (escaped.size() > 1 || got.count(kNonAscii)) return "unexpected escaped names beside " + kNonAscii + "\n";
  on_disk[kNonAscii] = escaped.front();
  got[kNonAscii] = std::move(got[escaped.front()]);
  got.erase(escaped.front());
  return "";
}

// A zipfile row of an escaped name with the given size and time fields.
bool has_escaped_row(const std::string& listing, const std::string& fields) {
  for (size_t at = listing.find("#U"); at != std::string::npos; at = listing.find("#U", at + 1)) {
    if ((at == 0 || listing[at - 1] == '\n') && listing.find(fields, at) < listing.find('\n', at)) return true;
  }
  return false;
}

// Every member as zipfile reads the central directory: name, size, DOS time, encryption and
// UTF-8 flags; then its own test of the contents unless it cannot decrypt them (AES).
const char* kZipfileScript = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.setpassword(sys.argv[2].encode())
for i in z.infolist():
    print(i.filename, i.file_size, '%04d%02d%02d%02d%02d%02d' % i.date_time, i.flag_bits & 0x801, sep='\t')
if sys.argv[3] == 'test':
    print('first bad member:', z.testzip())
)";

}  // namespace

TEST(InteropZipWrite, IndependentReadersTakeEveryOption) {
  const Variant variants[] = {
      {"deflate", false, -1, 0}, {"bzip2", true, -1, 0},  {"traditional", false, 0, 0}, {"aes128", false, 1, 0},
      {"aes192", false, 2, 0},   {"aes256", false, 3, 0}, {"split", false, -1, 1},      {"split-aes", false, 3, 1},
  };
  TempDir sources;
  const std::string root = sources / "src";
  make_sources(root);
  const Tree expected = tree_of(root);
  std::tm tm{};
  localtime_r(&kTime, &tm);
  char dos_stamp[32];
  std::strftime(dos_stamp, sizeof dos_stamp, "%Y%m%d%H%M%S", &tm);

  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    TempDir dir;
    const std::string path = dir / "new.zip";
    write_archive(v, root, path);
    const bool encrypted = v.encryption >= 0;
    const bool aes = v.encryption > 0;

    EXPECT_EQ(run_command(with_password({"7zz", "t", path}, "-p", encrypted)).exit_code, 0);
    TempDir by_7zz;
    ASSERT_EQ(run_command(with_password({"7zz", "x", "-o" + by_7zz.path(), path}, "-p", encrypted)).exit_code, 0);
    EXPECT_EQ(difference(tree_of(by_7zz.path()), expected), "");

    // The other readers take split sets joined by Info-ZIP.
    std::string tested = path;
    // Depending on its C library and locales, Info-ZIP's joining either keeps the UTF-8 name of an
    // encrypted member or rewrites it as an escaped "#U…" name (7zz's archives alike). Either way
    // that member must come out whole; its name then belongs to the joining tool, not to us.
    bool joined_name_may_change = false;
    if (v.split_mb) {
      ASSERT_TRUE(vortel::test::exists(dir / "new.z01"));
      tested = dir / "joined.zip";
      const auto r = run_command({"zip", "-s", "0", path, "--out", tested});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      joined_name_may_change = encrypted;
    }

    const auto listed = bsdtar({"-tvf", tested}, encrypted);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find(long_name()), std::string::npos);
    TempDir by_bsdtar;
    const auto extracted = bsdtar({"-xf", tested, "-C", by_bsdtar.path()}, encrypted);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    Tree got = tree_of(by_bsdtar.path());
    std::map<std::string, std::string> on_disk;
    if (joined_name_may_change) EXPECT_EQ(rename_escaped(got, on_disk), "");
    EXPECT_EQ(difference(got, expected), "");
    for (const auto& [rel, data] : expected) {
      struct stat st {};
      const std::string name = on_disk.count(rel) ? on_disk[rel] : rel;
      ASSERT_EQ(::stat((by_bsdtar / name).c_str(), &st), 0) << rel;
      EXPECT_EQ(st.st_mtime, kTime) << rel;
    }

    const auto py = run_command({"python3", "-c", kZipfileScript, tested, encrypted ? kPassword : "", aes ? "" : "test"});
    EXPECT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(py.err, "");
    for (const auto& [rel, data] : expected) {
      const int flags = (encrypted ? 1 : 0) | (rel == kNonAscii ? 0x800 : 0);
      const std::string fields = "\t" + std::to_string(data.size()) + "\t" + dos_stamp + "\t";
      const std::string row = rel + fields + std::to_string(flags) + "\n";
      if (joined_name_may_change && rel == kNonAscii && py.out.find(row) == std::string::npos) {
        EXPECT_TRUE(has_escaped_row(py.out, fields)) << py.out;
        continue;
      }
      EXPECT_NE(py.out.find(row), std::string::npos) << row << py.out;
    }
    EXPECT_NE(py.out.find("folder/\t0\t" + std::string(dos_stamp) + "\t0\n"), std::string::npos) << py.out;
    if (!aes) {
      EXPECT_NE(py.out.find("first bad member: None\n"), std::string::npos) << py.out;
    }

    EXPECT_EQ(run_command({"unzip", "-Z", "-v", tested}).exit_code, 0);
    if (!aes) {  // Info-ZIP unzip has no AES
      const auto t = run_command(with_password({"unzip", "-t", tested}, "-P", encrypted));
      EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    }
    const auto slt = run_command(with_password({"7zz", "l", "-slt", tested}, "-p", encrypted));
    EXPECT_EQ(slt.exit_code, 0);
    EXPECT_NE(slt.out.find("Path = " + long_name() + "\n"), std::string::npos);
    EXPECT_EQ(slt.out.find("Warning"), std::string::npos) << slt.out;
  }
}

// More than 65,535 members: Zip64 end records, read by libarchive and zipfile too.
TEST(InteropZipWrite, Zip64MemberCount) {
  TempDir dir;
  write_file(dir / "empty", "");
  const std::string path = dir / "many.zip";
  voZipFile zip;
  ASSERT_TRUE(zip.open(path, 3));
  constexpr int kCount = 66000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(zip.addNewFile(dir / "empty", "e" + std::to_string(i)));
  ASSERT_TRUE(zip.close());

  const auto listed = bsdtar({"-tf", path}, false);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), kCount);
  EXPECT_NE(listed.out.find("e65999\n"), std::string::npos);
  const auto py = run_command(
      {"python3", "-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())",
       path});
  EXPECT_EQ(py.out, std::to_string(kCount) + " None\n") << py.err;
}
