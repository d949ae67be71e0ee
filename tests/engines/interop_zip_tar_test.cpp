// ZIP and tar archives from writers and options that the other engine tests leave out (bsdtar,
// Python's zipfile and tarfile, more of Info-ZIP zip and GNU tar), made by
// fixtures/make.d/interop_zip_tar.sh: listed and extracted like the trees they were made from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "support/test_support.h"

using namespace vortel::test;

namespace {

struct Row {
  const char* archive;
  const char* source;                // the tree the archive was made from
  size_t files;                      // members listed that are not folders
  std::vector<std::string> failing;  // listed paths that must fail; all others extract
  const char* password = "";
};

const Row kRows[] = {
    // Extended timestamps with the top bit set: before 1970, and from 2038 on.
    {"infozip-times.zip", "zsrc", 6, {}},
    // Data descriptors, and zero bytes after the end record up to a whole block.
    {"bsdtar-stream.zip", "zsrc", 4, {}},
    // Traditional encryption with data descriptors: the password check byte comes from the time.
    {"bsdtar-zipcrypt.zip", "zsrc", 3, {}, "secret"},
    {"python-methods.zip", "zsrc", 3, {"/sub/b.bin"}},
    {"python-zip64.zip", "zsrc", 2, {}},
    // Sparse members (old GNU headers, pax 1.0 and 0.1), long names and link targets, links,
    // times before 1970 and after 2038.
    {"gnu-sparse.tar.gz", "tsrc", 13, {}},
    {"pax-sparse1.tar.xz", "tsrc", 13, {}},
    {"pax-sparse01.tar", "tsrc", 2, {}},
    {"v7.tar.bz2", "tsrc", 6, {}},
    {"bsdtar-ustar.tar.xz", "tsrc", 5, {}},
    {"bsdtar-pax.tar.gz", "tsrc", 13, {}},
    {"python-pax.tar", "psrc", 2, {}},
    {"empty.tar", "tsrc", 0, {}},
};

struct Listed {
  std::string path;  // below the source tree: "" for its root
  uint64_t size = 0;
  int64_t mtime = 0;
  bool folder = false;
};

// The probe's listing without the folders that only paths imply, with the "/." that some
// writers put in front of every name and the trailing "/" of ZIP folders taken off.
std::vector<Listed> probe_listing(const std::string& archive) {
  const CommandResult result = run_command({probe_path(), "list", archive});
  EXPECT_EQ(result.exit_code, 0) << archive << result.err;
  std::vector<Listed> list;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, size, mtime, kind, encrypted, path;
    if (!std::getline(fields, index, '\t') || !std::getline(fields, size, '\t') ||
        !std::getline(fields, mtime, '\t') || !std::getline(fields, kind, '\t') ||
        !std::getline(fields, encrypted, '\t') || !std::getline(fields, path)) {
      continue;
    }
    if (index == "18446744073709551615") continue;
    Listed e{path, std::stoull(size), std::stoll(mtime), kind == "D"};
    if (e.path == "/." || e.path.rfind("/./", 0) == 0) e.path.erase(0, 2);
    if (e.path.size() > 1 && e.path.back() == '/') e.path.pop_back();
    list.push_back(e);
  }
  return list;
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class Interop : public ::testing::Test {
 protected:
  // DOS times are local times: the archives were made in UTC.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static std::string in_fixtures(const std::string& name) { return fixture("interop/" + name); }
};

}  // namespace

TEST_F(Interop, ListingMatchesTheSourceTree) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.archive);
    const std::string source = in_fixtures(row.source);
    size_t files = 0;
    for (const Listed& e : probe_listing(in_fixtures(row.archive))) {
      SCOPED_TRACE(e.path);
      const struct stat st = lstat_of(source + e.path);
      EXPECT_EQ(e.folder, S_ISDIR(st.st_mode));
      EXPECT_EQ(e.mtime, st.st_mtime);
      // Links and the second name of a hard link are listed without a size.
      if (S_ISREG(st.st_mode) && e.size != 0) {
        EXPECT_EQ(e.size, static_cast<uint64_t>(st.st_size));
      }
      files += e.folder ? 0 : 1;
    }
    EXPECT_EQ(files, row.files);
  }
}

TEST_F(Interop, ExtractionMatchesTheSourceTree) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.archive);
    const std::string source = in_fixtures(row.source);
    const std::vector<Listed> listing = probe_listing(in_fixtures(row.archive));
    TempDir dest;
    const CommandResult result = run_command({probe_path(), "extract", in_fixtures(row.archive), dest.path(),
                                              "--password", row.password});
    EXPECT_EQ(result.exit_code, row.failing.empty() ? 0 : 1) << result.err;
    for (const Listed& e : listing) {
      if (e.folder) continue;
      SCOPED_TRACE(e.path);
      const std::string extracted = dest / e.path.substr(1);
      if (std::find(row.failing.begin(), row.failing.end(), e.path) != row.failing.end()) {
        EXPECT_FALSE(exists(extracted));
        EXPECT_NE(result.err.find("failed: " + e.path + "\n"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("reason: Unsupported compression method"), std::string::npos) << result.err;
        continue;
      }
      const struct stat st = lstat_of(source + e.path);
      if (S_ISLNK(st.st_mode)) {
        EXPECT_EQ(std::filesystem::read_symlink(extracted), std::filesystem::read_symlink(source + e.path));
        continue;
      }
      EXPECT_EQ(read_file(extracted), read_file(source + e.path));
      const struct stat out = lstat_of(extracted);
      // Fractions of a second too: only the pax source tree has any.
      EXPECT_EQ(out.st_mtim.tv_sec, st.st_mtim.tv_sec);
      EXPECT_EQ(out.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    }
  }
}
