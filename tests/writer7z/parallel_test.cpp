// The pool below the flat interface: a memory cap smaller than any one encoder still lets one
// run at a time, so the write completes; large files late in the order start first, yet the
// archive and the progress keep the order of the sources.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer7z/svenz_parallel.h"

using vortel::test::run_command;
using vortel::test::TempDir;

namespace {

// A writer to `path` with LZMA2 at level 1, which is quick; null when it cannot be made.
std::unique_ptr<svenz_writer> quick_writer(const std::string& path) {
  svenz_status error;
  auto writer = svenz_writer::create(path, error);
  if (!writer) return nullptr;
  svenz_lzma_options lzma = svenz_lzma_options::defaults();
  lzma.for_level(1);
  writer->set_content_methods({svenz_method_config::lzma2(lzma)});
  return writer;
}

TEST(SvenzParallel, MemoryCapBelowOneEncoderRunsOneAtATime) {
  TempDir dir;
  std::string big;
  for (long i = 0; big.size() < (5u << 20); ++i) big += std::to_string(i * 31337 % 65521) + " words\n";
  vortel::test::write_file(dir / "big", big);
  vortel::test::write_file(dir / "small", "small");
  const std::vector<svenz_source> sources{{dir / "big", "big"}, {dir / "small", "small"}};

  auto writer = quick_writer(dir / "out.7z");
  ASSERT_TRUE(writer);
  svenz_parallel_options options;
  options.threads = 8;
  options.memory_cap = 1;
  std::vector<std::string> calls;
  const auto progress = [&](uint64_t done, uint64_t total, const std::string& name) {
    if (total == sources.size()) calls.push_back(std::to_string(done) + " " + name);
    return true;
  };
  ASSERT_TRUE(svenz_add_sources(*writer, sources, options, progress));
  ASSERT_FALSE(writer->finish());
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(calls, (std::vector<std::string>{"1 big", "2 small"}));
  const auto t = run_command({"7zz", "t", dir / "out.7z"});
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
}

TEST(SvenzParallel, LateLargeFilesStartFirstButKeepTheirPlace) {
  // Without a memory cap, and with one that no encoder fits (every file then waits its turn).
  for (const uint64_t cap : {UINT64_MAX, uint64_t{1}}) {
  SCOPED_TRACE(cap);
  TempDir dir;
  std::vector<svenz_source> sources;
  std::vector<std::string> contents;
  // Small files, then large ones (each started ahead of its turn), then small ones again.
  for (int i = 0; i < 12; ++i) {
    const bool large = i >= 5 && i < 9;
    std::string data;
    for (long k = 0; data.size() < (large ? (700u << 10) + i * 1000u : 3000u + i); ++k) {
      data += std::to_string(k * (i + 7) % 9973) + (large ? " large\n" : " small\n");
    }
    const std::string name = "f" + std::to_string(10 + i);
    vortel::test::write_file(dir / name, data);
    sources.push_back({dir / name, name, data.size()});
    contents.push_back(data);
  }
  auto writer = quick_writer(dir / "out.7z");
  ASSERT_TRUE(writer);
  svenz_parallel_options options;
  options.threads = 3;
  options.memory_cap = cap;
  std::vector<std::string> order;  // each name once, when its first call arrives
  size_t files_done = 0;
  bool in_order = true;
  const auto progress = [&](uint64_t done, uint64_t total, const std::string& name) {
    if (total == sources.size()) {
      in_order = in_order && done == ++files_done && name == sources[done - 1].archive_path;
    } else if (order.empty() || order.back() != name) {
      order.push_back(name);
    }
    return true;
  };
  ASSERT_TRUE(svenz_add_sources(*writer, sources, options, progress));
  ASSERT_FALSE(writer->finish());
  ASSERT_TRUE(writer->commit());
  EXPECT_TRUE(in_order);
  EXPECT_EQ(files_done, sources.size());
  std::vector<std::string> names;
  for (const auto& source : sources) names.push_back(source.archive_path);
  EXPECT_EQ(order, names);

  const auto list = run_command({"7zz", "l", "-slt", dir / "out.7z"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::vector<std::string> listed;
  for (size_t at = list.out.find("\nPath = "); at != std::string::npos; at = list.out.find("\nPath = ", at + 1)) {
    listed.push_back(list.out.substr(at + 8, list.out.find('\n', at + 1) - at - 8));
  }
  ASSERT_FALSE(listed.empty());
  listed.erase(listed.begin());  // the archive itself
  EXPECT_EQ(listed, names);
  const auto x = run_command({"7zz", "x", "-o" + (dir / "x"), dir / "out.7z"});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  for (size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(vortel::test::read_file(dir / ("x/" + names[i])), contents[i]) << names[i];
  }
  }
}

// A file cut into blocks that becomes shorter while it is read ends where it was found to end,
// whatever the number of threads: the write succeeds and stores a prefix of what the file held,
// at least what it still holds. The memory cap runs one block at a time, so the blocks after
// the first are read only after the cut.
TEST(SvenzParallel, FileBecomingShorterStoresWhatWasRead) {
  constexpr size_t kKept = 300000;
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    std::string data;
    for (long i = 0; data.size() < (4u << 20); ++i) data += std::to_string(i * 7919 % 100003) + " lines\n";
    vortel::test::write_file(dir / "shrinks", data);
    const std::vector<svenz_source> sources{{dir / "shrinks", "shrinks", data.size()}};
    auto writer = quick_writer(dir / "out.7z");
    ASSERT_TRUE(writer);
    svenz_parallel_options options;
    options.threads = threads;
    options.memory_cap = 1;
    bool cut = false;
    const auto progress = [&](uint64_t, uint64_t total, const std::string&) {
      if (!cut && total == data.size()) cut = ::truncate((dir / "shrinks").c_str(), kKept) == 0;
      return true;
    };
    ASSERT_TRUE(svenz_add_sources(*writer, sources, options, progress));
    ASSERT_TRUE(cut);
    ASSERT_FALSE(writer->finish());
    ASSERT_TRUE(writer->commit());
    const auto x = run_command({"7zz", "x", "-o" + (dir / "x"), dir / "out.7z"});
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    const std::string stored = vortel::test::read_file(dir / "x/shrinks");
    EXPECT_GE(stored.size(), kKept);
    EXPECT_EQ(stored, data.substr(0, stored.size()));
  }
}

// The twin: a file that another program keeps appending to while it is read is stored at the
// size it had when it was opened, whatever the number of threads, as the ZIP writer does.
TEST(SvenzParallel, FileGrowingStoresItsSizeAtOpen) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    std::string data;
    for (long i = 0; data.size() < (4u << 20); ++i) data += std::to_string(i * 7919 % 100003) + " lines\n";
    vortel::test::write_file(dir / "grows", data);
    const std::vector<svenz_source> sources{{dir / "grows", "grows", data.size()}};
    auto writer = quick_writer(dir / "out.7z");
    ASSERT_TRUE(writer);
    svenz_parallel_options options;
    options.threads = threads;
    options.memory_cap = 1;
    int appended = 0;
    const std::string more(1 << 20, 'g');
    const auto progress = [&](uint64_t, uint64_t, const std::string&) {
      if (appended < 16) {
        const int fd = ::open((dir / "grows").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 && ::write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size())) ++appended;
        if (fd >= 0) ::close(fd);
      }
      return true;
    };
    ASSERT_TRUE(svenz_add_sources(*writer, sources, options, progress));
    ASSERT_GT(appended, 0);
    ASSERT_FALSE(writer->finish());
    ASSERT_TRUE(writer->commit());
    const auto x = run_command({"7zz", "x", "-o" + (dir / "x"), dir / "out.7z"});
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_TRUE(vortel::test::read_file(dir / "x/grows") == data);
  }
}

}  // namespace
