#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engines/tar_rar_test_support.h"
#include "engines/vo_uni_archive.h"

using namespace vortel::test;

namespace {

// Extracts every entry in archive order to its listed path below `dest`.
void extract_all(vo_uni_archive& engine, const std::string& archive, const std::string& dest) {
  ASSERT_TRUE(engine.open(archive));
  engine.load_entries();
  engine.extraction_root = dest;
  std::vector<vo_archive_entry> ordered = engine.entries;
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (const auto& e : ordered) EXPECT_TRUE(engine.extract_to_file(e.index, dest + e.path)) << e.path;
}

}  // namespace

// Hard links inside the archive become hard links to the one extracted file, not copies of it.
TEST(TarHardLinks, ChainBecomesLinksToOneFile) {
  for (const char* name : {"hardlinks/chain.tar", "hardlinks/chain.tar.gz"}) {
    SCOPED_TRACE(name);
    TempDir dest;
    vo_uni_archive engine;
    extract_all(engine, fixture(name), dest.path());
    struct stat big {};
    ASSERT_EQ(::lstat((dest / "big.bin").c_str(), &big), 0);
    EXPECT_EQ(big.st_size, 300000);
    EXPECT_EQ(big.st_nlink, 41u);
    for (int i = 1; i <= 40; ++i) {
      struct stat link {};
      ASSERT_EQ(::lstat((dest / "sub/link" + std::to_string(i)).c_str(), &link), 0) << i;
      EXPECT_EQ(link.st_ino, big.st_ino) << i;
    }
  }
}

// A link whose target the extraction did not create is neither linked nor copied, even when a
// file of that name lies in the destination.
TEST(TarHardLinks, TargetNotCreatedIsRefused) {
  TempDir dest;
  write_file(dest / "pre.txt", "mine\n");
  vo_uni_archive engine;
  ASSERT_TRUE(engine.open(fixture("hardlinks/outside.tar")));
  engine.load_entries();
  engine.extraction_root = dest.path();
  ASSERT_EQ(engine.entries.size(), 1u);
  EXPECT_FALSE(engine.extract_to_file(engine.entries[0].index, dest / "to-pre"));
  EXPECT_FALSE(exists(dest / "to-pre"));
  struct stat pre {};
  ASSERT_EQ(::lstat((dest / "pre.txt").c_str(), &pre), 0);
  EXPECT_EQ(pre.st_nlink, 1u);
  EXPECT_EQ(read_file(dest / "pre.txt"), "mine\n");
}
