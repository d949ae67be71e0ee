// Archives written through the flat interface, checked by the independent 7zz: test, list and
// extract, with file contents, names and modification times compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer7z/svenz.h"

using vortel::test::CommandResult;
using vortel::test::run_command;
using vortel::test::TempDir;

namespace {

struct Item {
  std::string local;
  std::string name;
};

struct Progress {
  std::vector<std::string> calls;  // "done/total name"
  int stop_at = -1;                // answer false on this call (counting from 0)
};

bool record_progress(uint64_t done, uint64_t total, const char* name, void* user_data) {
  auto* progress = static_cast<Progress*>(user_data);
  progress->calls.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + name);
  return static_cast<int>(progress->calls.size()) - 1 != progress->stop_at;
}

int write_archive(const std::string& archive, uint64_t level, const char* password, const std::vector<Item>& items,
                  Progress* progress = nullptr) {
  Progress unused;
  svenz_context* ctx = svenz_create(archive.c_str(), level, password);
  if (ctx == nullptr) return -100;
  for (const Item& item : items) {
    if (svenz_add_file(ctx, item.local.c_str(), item.name.c_str()) != 0) {
      svenz_free(ctx);
      return -101;
    }
  }
  const int result = svenz_write(ctx, record_progress, progress ? progress : &unused);
  svenz_free(ctx);
  return result;
}

std::vector<std::string> password_args(const char* password) {
  return password ? std::vector<std::string>{std::string("-p") + password} : std::vector<std::string>{};
}

CommandResult sevenz(std::vector<std::string> args, const char* password = nullptr) {
  args.insert(args.begin(), "7zz");
  for (const auto& p : password_args(password)) args.push_back(p);
  return run_command(args);
}

void expect_tests_clean(const std::string& archive, const char* password) {
  const CommandResult t = sevenz({"t", archive}, password);
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("WARNING"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("Warning"), std::string::npos) << t.out;
}

// Path -> "Method" of every entry in the technical listing.
std::map<std::string, std::string> listed_methods(const std::string& archive, const char* password) {
  const CommandResult l = sevenz({"l", "-slt", archive}, password);
  EXPECT_EQ(l.exit_code, 0) << l.out << l.err;
  std::map<std::string, std::string> methods;
  const size_t entries = l.out.find("----------");
  std::string path;
  size_t pos = entries == std::string::npos ? l.out.size() : entries;
  while (pos < l.out.size()) {
    const size_t end = l.out.find('\n', pos);
    const std::string line = l.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Method = ", 0) == 0) methods[path] = line.substr(9);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return methods;
}

// Extracts with 7zz and compares every entry with its source: contents, kind and mtime (7z keeps
// it in 100-nanosecond units).
void expect_extracts_identically(const std::string& archive, const char* password, const std::vector<Item>& items) {
  TempDir out;
  const CommandResult x = sevenz({"x", "-o" + out.path(), archive}, password);
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  for (const Item& item : items) {
    const std::string extracted = out / item.name;
    struct stat src {}, dst {};
    ASSERT_EQ(::stat(item.local.c_str(), &src), 0);
    ASSERT_EQ(::stat(extracted.c_str(), &dst), 0) << item.name;
    EXPECT_EQ(S_ISDIR(src.st_mode), S_ISDIR(dst.st_mode)) << item.name;
    if (S_ISREG(src.st_mode)) {
      EXPECT_EQ(vortel::test::read_file(extracted), vortel::test::read_file(item.local)) << item.name;
    }
    EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec) << item.name;
    EXPECT_EQ(dst.st_mtim.tv_nsec / 100, src.st_mtim.tv_nsec / 100) << item.name;
  }
}

// libarchive, a second independent reader and a stricter one, reads the same archive (it cannot
// decrypt, so only archives without a password).
void expect_libarchive_reads(const std::string& archive, const std::vector<Item>& items) {
  TempDir out;
  const CommandResult x = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", archive, "-C", out.path()});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  for (const Item& item : items) {
    const std::string extracted = out / item.name;
    struct stat st {};
    ASSERT_EQ(::stat(extracted.c_str(), &st), 0) << item.name;
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(vortel::test::read_file(extracted), vortel::test::read_file(item.local)) << item.name;
    }
  }
}

std::string pseudo_text(size_t size, unsigned seed) {
  static const char* const words[] = {"archive", "folder", "the", "of", "compress", "data", "entry", "7z",
                                      "stream",  "header", "and", "a",  "file",     "name", "size",  "time"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += words[rng() % 16];
    out += rng() % 9 == 0 ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file (or folder, when data is null) below dir, with a fixed odd mtime.
Item make_item(const TempDir& dir, const std::string& name, const std::string* data, time_t seconds = 1600000000) {
  const std::string local = dir / ("src-" + std::to_string(std::hash<std::string>{}(name)));
  if (data) {
    vortel::test::write_file(local, *data);
  } else {
    ::mkdir(local.c_str(), 0755);
  }
  set_mtime(local, seconds, 123456789);
  return {local, name};
}

struct File {
  std::string name;  // ending in "/": a folder
  std::string data;
  std::string method;  // as the technical listing shows it; "" for none
};

struct Case {
  const char* label;
  uint32_t level;
  const char* password;
  std::vector<File> files;
  // libarchive turns names into NFC, so names that differ only in normalisation become one.
  bool libarchive_keeps_names = true;
};

TEST(SvenzRoundTrip, IndependentToolReadsWhatWeWrite) {
  const std::string text = pseudo_text(3 << 20, 1);
  const std::string mixed = pseudo_text(1 << 20, 2) + random_bytes(300000, 3) + pseudo_text(100000, 4);
  const std::string zeros((64 << 20) + 1, '\0');
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const std::vector<Case> cases = {
      {"no entries", 9, nullptr, {}},
      {"no entries, encrypted", 9, "pw", {}},
      {"one empty file", 9, nullptr, {{"empty", "", ""}}},
      // An empty file between others has no stream of its own, so every reader keeps its place.
      {"empty file between others", 5, nullptr,
       {{"a.txt", "first", "LZMA2:12"}, {"empty", "", ""}, {"b.txt", text, "LZMA2:3m"}}},
      {"a directory", 9, nullptr, {{"dir/", "", ""}}},
      {"non-ASCII names", 5, nullptr,
       {{"caf\xC3\xA9.txt", "precomposed", "LZMA2:12"},
        {"cafe\xCC\x81.txt", "decomposed", "LZMA2:12"},
        {cjk + "/", "", ""},
        {cjk + "/\xE6\x96\x87\xE6\x9B\xB8.txt", "cjk", "LZMA2:12"},
        {"\xF0\x9F\x98\x80 smile.txt", "emoji", "LZMA2:12"}},
       false},
      {"level 0", 0, nullptr, {{"text.txt", text, "LZMA2:18"}, {"mixed.bin", mixed, "LZMA2:18"}}},
      {"level 9", 9, nullptr,
       {{"text.txt", text, "LZMA2:3m"}, {"mixed.bin", mixed, "LZMA2:1536k"}, {"zeros", zeros, "LZMA2:26"}}},
      {"ASCII password", 9, "Secret-123",
       {{"text.txt", text, "LZMA2:3m 7zAES:19"}, {"small", "tiny", "LZMA2:12 7zAES:19"}, {"d/", "", ""}}},
      {"non-ASCII password", 1, "p\xC3\xA4ssw\xC3\xB6rd",
       {{"mixed.bin", mixed, "LZMA2:20 7zAES:19"}, {"e", "", ""}}},
      {"non-BMP password", 3, "\xF0\x9F\x94\x91key", {{"a.txt", "abc", "LZMA2:12 7zAES:19"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::vector<Item> items;
    for (const File& f : c.files) {
      if (f.name.back() == '/') {
        items.push_back(make_item(dir, f.name.substr(0, f.name.size() - 1), nullptr));
      } else {
        items.push_back(make_item(dir, f.name, &f.data));
      }
    }
    const std::string archive = dir / "out.7z";
    ASSERT_EQ(write_archive(archive, c.level, c.password, items), 0);
    expect_tests_clean(archive, c.password);
    expect_extracts_identically(archive, c.password, items);
    if (!c.password && c.libarchive_keeps_names) expect_libarchive_reads(archive, items);
    const auto methods = listed_methods(archive, c.password);
    ASSERT_EQ(methods.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(methods.at(items[i].name), c.files[i].method);
    if (c.password) {
      const CommandResult blind = sevenz({"l", "-slt", archive});
      EXPECT_NE(blind.exit_code, 0) << "the listing needs the password: " << blind.out;
      EXPECT_EQ(blind.out.find("----------"), std::string::npos) << "no entry is listed: " << blind.out;
    }
  }
}

}  // namespace

namespace {

// Many entries in one archive, each its own folder: every name, content and time survives, and
// small files get small dictionaries.
TEST(SvenzRoundTrip, ManyFiles) {
  for (const size_t count : {size_t{300}, size_t{20000}}) {
    SCOPED_TRACE(count);
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    std::vector<Item> items{{dir / "in", "in"}};
    for (size_t i = 0; i < count; ++i) {
      const std::string name = "in/f" + std::to_string(i) + ".txt";
      vortel::test::write_file(dir / name, pseudo_text(50 + i % 700, static_cast<unsigned>(i)));
      set_mtime(dir / name, 1500000000 + static_cast<time_t>(i), static_cast<long>(i) * 1000);
      items.push_back({dir / name, name});
    }
    set_mtime(dir / "in", 1400000000, 0);
    const std::string archive = dir / "many.7z";
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write_archive(archive, 9, nullptr, items, &progress), 0);
    std::printf("%zu files written in %.2f s\n", count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(progress.calls.back(), std::to_string(count + 1) + "/" + std::to_string(count + 1) + " " + items.back().name);
    expect_tests_clean(archive, nullptr);
    expect_extracts_identically(archive, nullptr, items);
    const auto methods = listed_methods(archive, nullptr);
    ASSERT_EQ(methods.size(), count + 1);
    EXPECT_EQ(methods.at("in/f0.txt"), "LZMA2:12");
  }
}

// A 5 GiB file that is mostly a hole, with a few data islands: streamed, so memory stays flat;
// 7zz's output matches the file byte for byte. The sanitizer build takes 1 GiB: the code path
// is the same and the test stays within its time there.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLargeSize = uint64_t{1} << 30;
#else
constexpr uint64_t kLargeSize = uint64_t{5} << 30;
#endif

TEST(SvenzRoundTrip, LargeSparseFile) {
  TempDir dir;
  const std::string big = dir / "big.bin";
  const uint64_t size = kLargeSize;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const uint64_t islands[] = {0, size / 5 + 12345, size / 5 * 3, size - (1 << 20)};
    for (size_t i = 0; i < 4; ++i) {
      const std::string data = random_bytes(1 << 20, static_cast<unsigned>(i));
      ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(islands[i])),
                static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
  }
  set_mtime(big, 1700000000, 5);
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const std::string archive = dir / "big.7z";
  const std::vector<Item> items{{big, "big.bin"}};
  ASSERT_EQ(write_archive(archive, 1, nullptr, items), 0);
  ::getrusage(RUSAGE_SELF, &after);
  std::printf("%llu MiB written in %.2f s, peak memory grew by %ld KiB\n",
              static_cast<unsigned long long>(size >> 20),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              after.ru_maxrss - before.ru_maxrss);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB, far below the file's size";

  // One decoding pass both checks the CRC (7zz reports errors and warnings on stderr) and
  // compares the bytes.
  const CommandResult same = run_command(
      {"bash", "-c", "set -o pipefail; 7zz x -so \"$1\" </dev/null | cmp - \"$2\"", "bash", archive, big});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(same.err.find("ERROR"), std::string::npos) << same.err;
  EXPECT_EQ(same.err.find("WARNING"), std::string::npos) << same.err;
  EXPECT_EQ(listed_methods(archive, nullptr).at("big.bin"), "LZMA2:20");
}

}  // namespace
