// voZipFile writes archives that the independent tools accept, with the methods asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engines/failure_reasons.h"
#include "engines/voZipFile.h"
#include "kits/zip/archive_output.h"
#include "support/test_support.h"

using vortel::test::fixture;
using vortel::test::read_file;
using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::tree_files;

namespace {

// Each progress call appends the megabytes still left, so a test can check the first and last
// values. Returning keep_going as false is how the tests cancel an add.
struct RecordingDelegate : voZipFileDelegate {
  std::vector<uint64_t> megabytes;
  bool keep_going = true;
  bool onZipUpdateProgress(const std::string&, const std::string&, uint64_t left) override {
    megabytes.push_back(left);
    return keep_going;
  }
};

// Adds every file of the source tree under its relative path, as the new-archive window does.
bool add_source_tree(voZipFile& zip) {
  // Adds each regular file under the source root as "/" plus its relative path, so
  // "docs/readme.txt" becomes "/docs/readme.txt". It stops and returns false at the first add that
  // fails, leaving the rest unadded.
  const std::string root = fixture("src");
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(item.path(), root).string();
    if (!zip.addNewFile(item.path().string(), "/" + rel)) return false;
  }
  return true;
}

// One archive flavour to write and then check with unzip and 7zz.
struct Variant {
  const char* name;
  bool bzip2;
  // Values of 0 or more are passed to setEncryptionMethod together with the password; -1 skips
  // both calls.
  int encryption;  // -1 none
  const char* password;
  int split_mb;  // 0: one file
  const char* method;  // as 7zz names it for mixed.bin
  bool unzip_reads;  // Info-ZIP unzip has no AES
};

}  // namespace

TEST(ZipWrapper, WrittenArchivesPassIndependentTesters) {
  const Variant variants[] = {
      {"plain", false, -1, "", 0, "Deflate", true},
      {"bzip2", true, -1, "", 0, "BZip2", true},
      {"aes256", false, 3, "pw-aes", 0, "AES-256 Deflate", false},
      {"traditional", false, 7, "pw-zc", 0, "ZipCrypto Deflate", true},
      {"split", false, -1, "", 1, "Deflate", true},
  };
  for (const auto& v : variants) {
    TempDir dir;
    const std::string path = dir / "new.zip";
    RecordingDelegate delegate;
    voZipFile zip;
    // A nonzero split_mb goes through createSplitArchive with that volume size; otherwise the
    // archive is opened with mode 3, as every new archive in this file is.
    ASSERT_TRUE(v.split_mb ? zip.createSplitArchive(path, v.split_mb) : zip.open(path, 3)) << v.name;
    zip.setBZIP2(v.bzip2);
    zip.setCallback(&delegate);
    if (v.encryption >= 0) {
      zip.setEncryptionMethod(v.encryption);
      zip.setPassword(v.password);
    }
    ASSERT_TRUE(add_source_tree(zip)) << v.name;
    ASSERT_TRUE(zip.close()) << v.name;
    // At least one progress call must arrive while writing, even for the small source tree.
    EXPECT_FALSE(delegate.megabytes.empty()) << v.name;

    std::string tested = path;
    // Only unzip needs a single-file copy: zip -s 0 joins the volumes into joined.zip. The 7zz
    // checks below still read the split set through its .zip path.
    if (v.split_mb) {
      EXPECT_TRUE(vortel::test::exists(dir / "new.z01")) << v.name;
      tested = dir / "joined.zip";
      ASSERT_EQ(run_command({"zip", "-q", "-s", "0", path, "--out", tested}).exit_code, 0);
    }
    if (v.unzip_reads) {
      // Plain variants pass an empty password here; the archive is unencrypted, so unzip is
      // expected to test it without one.
      const auto r = run_command({"unzip", "-t", "-P", v.password, tested});
      EXPECT_EQ(r.exit_code, 0) << v.name << r.out << r.err;
    }
    EXPECT_EQ(run_command({"7zz", "t", "-p" + std::string(v.password), path}).exit_code, 0) << v.name;
    const std::string slt = run_command({"7zz", "l", "-slt", "-p" + std::string(v.password), path}).out;
    // The method checked is the first "Method = " line after mixed.bin's Path line, so it belongs
    // to that member. The 9 skipped characters are "Method = ", so "Method = AES-256 Deflate"
    // yields "AES-256 Deflate".
    const size_t mixed = slt.find("Path = mixed.bin");
    ASSERT_NE(mixed, std::string::npos) << v.name;
    const size_t method = slt.find("Method = ", mixed);
    EXPECT_EQ(slt.substr(method + 9, slt.find('\n', method) - method - 9), v.method) << v.name;

    TempDir out;
    ASSERT_EQ(run_command({"7zz", "x", "-p" + std::string(v.password), "-o" + out.path(), path}).exit_code, 0);
    // The round trip must give back exactly the source files, names and contents alike.
    EXPECT_EQ(tree_files(out.path()), tree_files(fixture("src"))) << v.name;
  }
}

TEST(ZipWrapper, CloseReportsAFailedWrite) {
  TempDir dir;
  const std::string path = dir / "new.zip";
  voZipFile zip;
  ASSERT_TRUE(zip.open(path, 3));
  ASSERT_TRUE(zip.addNewFile(fixture("src/docs/readme.txt"), "/readme.txt"));
  // The first write fails. Resetting to 0 right after close keeps the later writes in this process
  // working.
  vortel::zip::fail_nth_write_for_testing(1);
  EXPECT_FALSE(zip.close());
  vortel::zip::fail_nth_write_for_testing(0);
  // A close that fails removes both the partial archive and its temporary file.
  EXPECT_TRUE(tree_files(dir.path()).empty());  // neither the archive nor a temporary file
  // The window says why.
  EXPECT_EQ(vortel::reason::text(zip.lastFailure()), "No space left on device");
  EXPECT_EQ(zip.lastFailure().kind, vo_failure_kind::io);

  // A failed open and a failed add say why too; a success clears it.
  EXPECT_FALSE(zip.open(dir / "missing/new.zip", 3));
  EXPECT_EQ(vortel::reason::text(zip.lastFailure()), "No such file or directory");
  ASSERT_TRUE(zip.open(dir / "new.zip", 3));
  // A successful open resets the failure kind to none.
  EXPECT_EQ(zip.lastFailure().kind, vo_failure_kind::none);
  EXPECT_FALSE(zip.addNewFile(dir / "absent.txt", "absent.txt"));
  EXPECT_EQ(vortel::reason::text(zip.lastFailure()), "No such file or directory");
}

TEST(ZipWrapper, VolumeSizeBeyondTwoGigabytes) {
  TempDir dir;
  voZipFile zip;
  // Passes 4096 as the volume size, above two gigabytes as the test's name has it. Because the one
  // small member fits the first volume, no .z01 part may appear.
  ASSERT_TRUE(zip.createSplitArchive(dir / "big.zip", 4096));
  ASSERT_TRUE(zip.addNewFile(fixture("src/docs/readme.txt"), "readme.txt"));
  ASSERT_TRUE(zip.close());
  // Everything fit in the first volume: a plain archive that the testers take.
  EXPECT_FALSE(vortel::test::exists(dir / "big.z01"));
  EXPECT_EQ(run_command({"unzip", "-t", dir / "big.zip"}).exit_code, 0);
  EXPECT_EQ(run_command({"7zz", "t", dir / "big.zip"}).exit_code, 0);
}

TEST(ZipWrapper, ProgressCountsMegabytesLeftAndCancels) {
  TempDir dir;
  RecordingDelegate delegate;
  voZipFile zip;
  ASSERT_TRUE(zip.open(dir / "new.zip", 3));
  zip.setCallback(&delegate);
  ASSERT_TRUE(zip.addNewFile(fixture("src/mixed.bin"), "mixed.bin"));
  ASSERT_FALSE(delegate.megabytes.empty());
  // The 3 MiB file reports 2 megabytes left after its first megabyte, and the last report is 0.
  EXPECT_EQ(delegate.megabytes.front(), 2u);  // 3 MiB file, 1 MiB done
  EXPECT_EQ(delegate.megabytes.back(), 0u);
  delegate.keep_going = false;
  // Cancelling from the callback makes addNewFile fail. The archive stays open, and close still
  // succeeds with only the first member.
  EXPECT_FALSE(zip.addNewFile(fixture("src/mixed.bin"), "again.bin"));
  delegate.keep_going = true;
  ASSERT_TRUE(zip.close());
  voZipFile check;
  ASSERT_TRUE(check.open(dir / "new.zip", 1));
  EXPECT_EQ(check.getCount(), 1u);
  // The cancelled member left no bytes behind: the archive is as if it was never started.
  voZipFile single;
  ASSERT_TRUE(single.open(dir / "single.zip", 3));
  ASSERT_TRUE(single.addNewFile(fixture("src/mixed.bin"), "mixed.bin"));
  ASSERT_TRUE(single.close());
  // Equal sizes show the cancelled add left nothing behind in the archive.
  EXPECT_EQ(read_file(dir / "new.zip").size(), read_file(dir / "single.zip").size());
}

TEST(ZipWrapper, ReadingAndEditingMethods) {
  TempDir dir;
  const std::string path = dir / "a.zip";
  vortel::test::write_file(path, read_file(fixture("zip/aes128.zip")));
  EXPECT_FALSE(voZipFile::archiveIsSplit(path));
  EXPECT_TRUE(voZipFile::archiveIsSplit(fixture("zip/split.zip")));
  // With no encrypted member, the result is all bits set.
  EXPECT_EQ(voZipFile::archiveIndexOfFirstEncrypted(fixture("zip/plain.zip")), ~uint64_t{0});
  EXPECT_TRUE(voZipFile::archiveContainsEncrypted(path));
  EXPECT_TRUE(voZipFile::archiveCheckPassForFirstEncrypted(path, "Secret128"));
  EXPECT_FALSE(voZipFile::archiveCheckPassForFirstEncrypted(path, "wrong"));

  voZipFile zip;
  ASSERT_TRUE(zip.open(path, 0));
  uint64_t readme = 0;
  for (uint64_t i = 0; i < zip.getCount(); ++i) {
    if (zip.getFileInfo(i)->name == "/docs/readme.txt") readme = i;
  }
  const auto info = zip.getFileInfo(readme);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->enc);
  EXPECT_EQ(info->size, 840u);
  std::optional<std::string> data;
  // Without a password, extractData returns 2 and leaves data empty. After setPassword it returns
  // 1 and fills data with the plain text.
  EXPECT_EQ(zip.extractData(readme, data), 2);
  EXPECT_FALSE(data);
  zip.setPassword("Secret128");
  EXPECT_EQ(zip.extractData(readme, data), 1);
  EXPECT_EQ(data, read_file(fixture("src/docs/readme.txt")));

  // The new name is given without a leading slash, yet it is listed with one.
  ASSERT_TRUE(zip.setFileNameAtIndex(readme, "docs/renamed.txt"));
  EXPECT_EQ(zip.getFileInfo(readme)->name, "/docs/renamed.txt");
  ASSERT_TRUE(zip.updateContentsOfFile(readme, fixture("src/empty.txt")));
  EXPECT_EQ(zip.getFileInfo(readme)->size, 0u);
  // Names here also go without the leading slash.
  ASSERT_TRUE(zip.removeFilesByName({"docs/renamed.txt", ".hidden"}));
  const uint64_t count = zip.getCount();
  ASSERT_TRUE(zip.removeFileAtIndex(0));
  EXPECT_EQ(zip.getCount(), count - 1);
  zip.setEncryptionMethod(3);
  // Encrypts every remaining member with method 3, using the password already set. That is why the
  // 7zz test after close passes "-pSecret128".
  ASSERT_TRUE(zip.encryptAllFiles());
  std::filesystem::create_directory(dir / "out");
  const uint64_t last = zip.getCount() - 1;
  // The last member is written to out/x, and the return value 1 counts as success, as it does for
  // extractData.
  EXPECT_EQ(zip.extractFile(last, dir / "out", "x"), 1);
  EXPECT_EQ(read_file(dir / "out/x").size(), zip.getFileInfo(last)->size);
  ASSERT_TRUE(zip.close());
  EXPECT_EQ(run_command({"7zz", "t", "-pSecret128", path}).exit_code, 0);
  // Even after close, setCompressionMethod accepts 93 and rejects 14. The rejected value leaves 93
  // in place.
  EXPECT_TRUE(zip.setCompressionMethod(93));
  EXPECT_FALSE(zip.setCompressionMethod(14));
  EXPECT_EQ(zip.getCompressionMethod(), 93);
}
