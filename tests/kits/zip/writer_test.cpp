// The kit's writer read back by the kit's reader and by 7zz: methods, encryption, store
// fallback, names, Zip64 counts and split volumes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <map>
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

std::string incompressible(size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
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
      // The check value is one byte (traditional) or two (AES) over a random header: now and then a
      // wrong password gets through it, and must then fail on the data.
      int fits = 0;
      for (int i = 0; i < 64; ++i) {
        const std::string wrong = "wrong" + std::to_string(i);
        if (reader.password_fits(0, wrong)) ++fits;
        EXPECT_THROW(reader.read_to_memory(0, wrong, 1 << 20), ZipError) << wrong;
      }
      EXPECT_LE(fits, 4);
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

namespace {

// Every file in `folder` and in folders below it, hidden ones too, by path -> size and a hash of
// the contents (short enough to show when a comparison fails).
std::map<std::string, std::string> folder_contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = std::filesystem::relative(e.path(), folder).string();
    if (!e.is_regular_file()) {
      out[rel] = "folder";
      continue;
    }
    const std::string data = read_file(e.path().string());
    out[rel] = std::to_string(data.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(data));
  }
  return out;
}

// A split set of 64 KiB volumes at `path` holding `size` bytes of one incompressible member.
void write_split_set(const std::string& path, const std::string& source, uint64_t size, unsigned seed) {
  write_file(source, incompressible(static_cast<size_t>(size), seed));
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  auto writer = new_writer(path, 64 * 1024);
  writer->add_file(source, "data.bin", {}, nullptr);
  writer->finish(0644, nullptr);
}

}  // namespace

// A split set written over an older one: an I/O error or a kill at any of its renames. Older
// sets of more and of fewer volumes than the new one.
TEST(ZipWriter, SplitSetOverAnOlderOne) {
  struct Case {
    uint64_t old_size;
    uint64_t new_size;
  };
  for (const Case c : {Case{300000, 140000}, Case{140000, 300000}}) {
    TempDir sources;
    TempDir reference;
    write_split_set(reference / "t.zip", sources / "new", c.new_size, 2);
    const auto new_set = folder_contents(reference.path());
    TempDir fresh;
    write_split_set(fresh / "t.zip", sources / "old", c.old_size, 1);
    const auto old_set = folder_contents(fresh.path());
    const auto renames = static_cast<int>(new_set.size());
    ASSERT_GE(renames, 3);
    ASSERT_GE(old_set.size(), 3u);

    for (int at = 1; at <= renames; ++at) {
      TempDir dir;
      write_split_set(dir / "t.zip", sources / "old", c.old_size, 1);
      int calls = 0;
      set_commit_hook_for_testing([&](const std::string&) {
        if (++calls == at) fail(ErrorCode::kIo, "rename failed (injected)");
      });
      EXPECT_THROW(write_split_set(dir / "t.zip", sources / "new", c.new_size, 2), ZipError);
      set_commit_hook_for_testing({});
      EXPECT_EQ(folder_contents(dir.path()), old_set) << "I/O error at rename " << at;
    }

    for (int at = 1; at <= renames + 1; ++at) {
      TempDir dir;
      write_split_set(dir / "t.zip", sources / "old", c.old_size, 1);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int calls = 0;
        set_commit_hook_for_testing([&](const std::string&) {
          if (++calls == at) ::raise(SIGKILL);
        });
        write_split_set(dir / "t.zip", sources / "new", c.new_size, 2);
        ::raise(SIGKILL);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status));
      const auto after = folder_contents(dir.path());
      if (at == 1) {
        EXPECT_EQ(after, old_set) << "killed before the first rename";
      }
      if (at > renames) {
        EXPECT_EQ(after, new_set) << "killed once all was in place";
        continue;
      }
      // Past the first rename the set under its names is mixed (no single rename moves a
      // set); every older volume is still there, under its name or set aside.
      for (const auto& [name, data] : old_set) {
        const bool kept = std::any_of(after.begin(), after.end(), [&](const auto& f) { return f.second == data; });
        EXPECT_TRUE(kept) << name << " lost at a kill before rename " << at;
      }
    }

    TempDir dir;
    write_split_set(dir / "t.zip", sources / "old", c.old_size, 1);
    write_split_set(dir / "t.zip", sources / "new", c.new_size, 2);
    EXPECT_EQ(folder_contents(dir.path()), new_set) << "older volumes beyond the new count stay, or hidden files";
    EXPECT_EQ(run_command({"7zz", "t", dir / "t.zip"}).exit_code, 0);
  }
}

// A kill while the volumes are written leaves nothing beside the older set.
TEST(ZipWriter, KilledSplitWriteLeavesNothing) {
  TempDir sources;
  TempDir dir;
  write_split_set(dir / "t.zip", sources / "old", 200000, 1);
  const auto old_set = folder_contents(dir.path());
  write_file(sources / "big", incompressible(600000, 3));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = new_writer(dir / "t.zip", 64 * 1024);
    fail_nth_write_for_testing(6);
    try {
      writer->add_file(sources / "big", "big.bin", {}, nullptr);
    } catch (const ZipError&) {
      ::raise(SIGKILL);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(folder_contents(dir.path()), old_set);
}

// A source file that another program keeps writing to is read to the size it had when it was
// opened, not until the disk is full.
TEST(ZipWriter, GrowingSourceIsReadToItsFirstSize) {
  TempDir dir;
  const std::string first = incompressible(3 << 20, 4);
  write_file(dir / "growing", first);
  struct Grower : ProgressSink {
    std::string path;
    int left = 20;
    bool on_progress(Action, uint64_t, uint64_t, const std::string&) override {
      if (left-- > 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        const std::string more(1 << 20, 'g');
        EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
      }
      return true;
    }
  } grower;
  grower.path = dir / "growing";
  auto writer = new_writer(dir / "g.zip");
  writer->add_file(dir / "growing", "growing.bin", {}, &grower);
  writer->finish(0644, nullptr);
  ASSERT_LT(grower.left, 20);
  const ArchiveReader reader(dir / "g.zip");
  EXPECT_EQ(reader.member(0).uncompressed_size, first.size());
  EXPECT_TRUE(reader.read_to_memory(0, "", 64 << 20) == first);
}

// Past the file size limit (ulimit -f), with SIGXFSZ ignored as the program does, the write
// fails with the system's reason, which callers show as "File too large".
TEST(ZipWriter, FileSizeLimitIsReported) {
  TempDir dir;
  write_file(dir / "big", incompressible(1 << 20, 5));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      auto writer = new_writer(dir / "limited.zip");
      writer->add_file(dir / "big", "big.bin", {}, nullptr);
      writer->finish(0644, nullptr);
    } catch (const ZipError& e) {
      ::_exit(e.os_error() == EFBIG ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(vortel::test::exists(dir / "limited.zip"));
}

// A set of more volumes than are kept unnamed: the later ones wait in the hidden folder, and the
// set still replaces an older one whole or not at all.
TEST(ZipWriter, SplitSetOfManyVolumes) {
  TempDir sources;
  TempDir reference;
  const uint64_t size = 260 * 64 * 1024;
  write_split_set(reference / "t.zip", sources / "new", size, 2);
  const auto new_set = folder_contents(reference.path());
  ASSERT_GT(new_set.size(), 257u);
  TempDir dir;
  write_split_set(dir / "t.zip", sources / "old", 300000, 1);
  const auto old_set = folder_contents(dir.path());
  for (const size_t at : {size_t{258}, new_set.size()}) {
    size_t calls = 0;
    set_commit_hook_for_testing([&](const std::string&) {
      if (++calls == at) fail(ErrorCode::kIo, "rename failed (injected)");
    });
    EXPECT_THROW(write_split_set(dir / "t.zip", sources / "new", size, 2), ZipError);
    set_commit_hook_for_testing({});
    EXPECT_EQ(folder_contents(dir.path()), old_set) << "I/O error at rename " << at;
  }
  write_split_set(dir / "t.zip", sources / "new", size, 2);
  EXPECT_EQ(folder_contents(dir.path()), new_set);
  EXPECT_EQ(run_command({"7zz", "t", dir / "t.zip"}).exit_code, 0);
}
