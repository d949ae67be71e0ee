// The kit's writer read back by the kit's reader and by 7zz: methods, encryption, store
// fallback, names, Zip64 counts and split volumes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "kits/zip/archive_reader.h"
#include "kits/zip/archive_writer.h"
#include "kits/zip/format.h"
#include "support/test_support.h"

using namespace vortel::zip;
using vortel::test::read_file;
using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::write_file;

namespace {

std::string text_data(size_t size) {
  std::string s;
  while (s.size() < size) s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size()) + "\n";
  s.resize(size);
  return s;
}

std::string incompressible(size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::unique_ptr<ArchiveWriter> new_writer(const std::string& path, uint64_t volume_size = 0) {
  return std::make_unique<ArchiveWriter>(volume_size ? std::make_unique<ArchiveOutput>(path, volume_size)
                                                     : std::make_unique<ArchiveOutput>(path));
}

}  // namespace

TEST(ZipWriter, MethodsAndEncryptionRoundTrip) {
  TempDir dir;
  write_file(dir / "text", text_data(300000));
  write_file(dir / "random", incompressible(50000));
  struct Case {
    uint16_t method;
    Encryption encryption;
    uint8_t strength;
  };
  const Case cases[] = {
      {kMethodStored, Encryption::kNone, 0},      {kMethodDeflate, Encryption::kNone, 0},
      {kMethodBzip2, Encryption::kTraditional, 0}, {kMethodZstd, Encryption::kAes, 1},
      {kMethodDeflate, Encryption::kAes, 2},       {kMethodDeflate, Encryption::kAes, 3},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "out.zip";
    auto writer = new_writer(path);
    NewMemberOptions options;
    options.method = c.method;
    options.encryption.kind = c.encryption;
    options.encryption.aes_strength = c.strength;
    options.encryption.password = "pässword";
    writer->add_file(dir / "text", "/folder/text.txt", options, nullptr);
    writer->add_file(dir / "random", "random.bin", options, nullptr);
    writer->add_file(dir.path(), "folder", options, nullptr);
    writer->finish(0644, nullptr);

    const ArchiveReader reader(path);
    ASSERT_EQ(reader.size(), 3u);
    const Member& text = reader.member(0);
    EXPECT_EQ(text.name, "folder/text.txt");  // leading "/" removed
    EXPECT_EQ(text.compression, c.method);
    EXPECT_EQ(text.encryption, c.encryption);
    // Incompressible data is stored instead.
    EXPECT_EQ(reader.member(1).compression, kMethodStored);
    EXPECT_TRUE(reader.member(2).is_folder);
    EXPECT_EQ(reader.member(2).name, "folder/");
    EXPECT_EQ(reader.read_to_memory(0, "pässword", 1 << 20), read_file(dir / "text"));
    EXPECT_EQ(reader.read_to_memory(1, "pässword", 1 << 20), read_file(dir / "random"));
    if (c.encryption != Encryption::kNone) {
      EXPECT_FALSE(reader.password_fits(0, "wrong"));
      EXPECT_THROW(reader.read_to_memory(0, "wrong", 1 << 20), ZipError);
    }
    EXPECT_EQ(run_command({"7zz", "t", "-ppässword", path}).exit_code, 0) << c.method;
  }
}

TEST(ZipWriter, NamesTimesAndAttributes) {
  TempDir dir;
  write_file(dir / "f", "x");
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0751), 0);
  const struct timespec times[2] = {{1600000001, 0}, {1600000001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  auto writer = new_writer(dir / "n.zip");
  writer->add_file(dir / "f", "ascii.txt", {}, nullptr);
  writer->add_file(dir / "f", "日本語/ü.txt", {}, nullptr);
  writer->finish(0644, nullptr);
  const ArchiveReader reader(dir / "n.zip");
  EXPECT_EQ(reader.member(0).flags & kFlagUtf8, 0);
  EXPECT_EQ(reader.member(1).flags & kFlagUtf8, kFlagUtf8);
  EXPECT_EQ(reader.member(1).name, "日本語/ü.txt");
  EXPECT_EQ(reader.member(0).mtime, 1600000001);  // from the extended timestamp
  EXPECT_EQ(reader.member(0).system_attributes() & 07777, 0751u);
  const auto r = run_command({"unzip", "-Z", "-T", dir / "n.zip"});
  EXPECT_NE(r.out.find("-rwxr-x--x"), std::string::npos) << r.out;
}

TEST(ZipWriter, Zip64EntryCount) {
  TempDir dir;
  write_file(dir / "empty", "");
  const std::string path = dir / "many.zip";
  auto writer = new_writer(path);
  constexpr int kCount = 70000;
  for (int i = 0; i < kCount; ++i) writer->add_file(dir / "empty", "e" + std::to_string(i), {}, nullptr);
  writer->finish(0644, nullptr);
  EXPECT_EQ(ArchiveReader(path).size(), static_cast<uint64_t>(kCount));
  EXPECT_EQ(run_command({"unzip", "-tq", path}).exit_code, 0);
  const auto r = run_command({"7zz", "l", path});
  EXPECT_NE(r.out.find("70000 files"), std::string::npos);
}

TEST(ZipWriter, SplitVolumesNeverCutAHeader) {
  TempDir dir;
  write_file(dir / "small", text_data(3000));
  write_file(dir / "random", incompressible(200000));
  const std::string path = dir / "s.zip";
  auto writer = new_writer(path, 64 * 1024);
  for (int i = 0; i < 200; ++i) {
    writer->add_file(dir / (i % 50 == 0 ? "random" : "small"), "member-with-a-long-name-" + std::to_string(i), {},
                     nullptr);
  }
  writer->finish(0644, nullptr);
  const ArchiveReader reader(path);
  ASSERT_TRUE(reader.is_split());
  ASSERT_EQ(reader.size(), 200u);
  const VolumeSet& volumes = reader.volumes();
  for (const Member& m : reader.members()) {
    const uint64_t start = volumes.volume_start(m.disk);
    const uint64_t end = m.disk + 1 < volumes.volume_count() ? volumes.volume_start(m.disk + 1) : volumes.size();
    EXPECT_LE(m.local_offset + kLocalHeaderSize + m.raw_name.size(), end) << m.name;
    EXPECT_GE(m.local_offset, start);
    EXPECT_EQ(reader.read_to_memory(m.index, "", 1 << 20).size(), m.uncompressed_size);
  }
  for (uint32_t d = 0; d + 1 < volumes.volume_count(); ++d) {
    EXPECT_LE(volumes.volume_start(d + 1) - volumes.volume_start(d), 64u * 1024) << d;
  }
  EXPECT_EQ(run_command({"7zz", "t", path}).exit_code, 0);
}
