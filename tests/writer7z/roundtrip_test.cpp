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

#include "common/crc32.h"
#include "support/test_support.h"
#include "writer7z/svenz.h"

using vortel::test::CommandResult;
using vortel::test::probe_path;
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

// Writes with `threads` compressing at once (0: the default, one per core).
int write_archive(const std::string& archive, uint64_t level, const char* password, const std::vector<Item>& items,
                  Progress* progress = nullptr, uint32_t threads = 0) {
  Progress unused;
  svenz_context* ctx = svenz_create(archive.c_str(), level, password);
  if (ctx == nullptr) return -100;
  if (svenz_set_threads(ctx, threads) != 0) return -102;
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

// Path -> the value of `field` ("Method", "Attributes") of every entry in the technical listing
// that shows it.
std::map<std::string, std::string> listed_field(const std::string& archive, const char* password,
                                                const std::string& field) {
  const std::string prefix = field + " = ";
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
    if (line.rfind(prefix, 0) == 0) methods[path] = line.substr(prefix.size());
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

// Our own reader (the 7z engine through the probe) extracts the same files; it makes no empty
// folders.
void expect_our_reader_extracts(const std::string& archive, const char* password, const std::vector<Item>& items) {
  TempDir out;
  std::vector<std::string> args{probe_path(), "extract", archive, out.path()};
  if (password) args.insert(args.end(), {"--password", password});
  const CommandResult x = run_command(args);
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  for (const Item& item : items) {
    struct stat st {};
    ASSERT_EQ(::stat(item.local.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(vortel::test::read_file(out / item.name), vortel::test::read_file(item.local)) << item.name;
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
      // Attributes given for some entries only are misread by libarchive.
      {"folders among files", 9, nullptr,
       {{"a.txt", "first", "LZMA2:12"}, {"empty-dir/", "", ""}, {"b.txt", "second", "LZMA2:12"}}},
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
  for (const uint32_t threads : {1u, 8u})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", threads " + std::to_string(threads));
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
    ASSERT_EQ(write_archive(archive, c.level, c.password, items, nullptr, threads), 0);
    expect_tests_clean(archive, c.password);
    expect_extracts_identically(archive, c.password, items);
    expect_our_reader_extracts(archive, c.password, items);
    if (!c.password && c.libarchive_keeps_names) expect_libarchive_reads(archive, items);
    const auto methods = listed_field(archive, c.password, "Method");
    ASSERT_EQ(methods.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(methods.at(items[i].name), c.files[i].method);
    // Every entry carries its kind and mode, as 7zz writes them.
    const auto attributes = listed_field(archive, c.password, "Attributes");
    for (size_t i = 0; i < items.size(); ++i) {
      const bool folder = c.files[i].name.back() == '/';
      EXPECT_EQ(attributes.count(items[i].name) ? attributes.at(items[i].name) : "",
                folder ? "D drwxr-xr-x" : "A -rw-r--r--")
          << items[i].name;
    }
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
  for (const uint32_t threads : {1u, 8u})
  for (const size_t count : {size_t{300}, size_t{20000}}) {
    SCOPED_TRACE(std::to_string(count) + " files, threads " + std::to_string(threads));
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
    ASSERT_EQ(write_archive(archive, 9, nullptr, items, &progress, threads), 0);
    std::printf("%zu files written with %u threads in %.2f s\n", count, threads,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Whatever the threads, the calls come in order: each file's one chunk, then the file.
    std::vector<std::string> expected;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) {
        const std::string size = std::to_string(vortel::test::read_file(items[i].local).size());
        expected.push_back(size + "/" + size + " " + items[i].name);
      }
      expected.push_back(std::to_string(i + 1) + "/" + std::to_string(count + 1) + " " + items[i].name);
    }
    EXPECT_EQ(progress.calls, expected);
    expect_tests_clean(archive, nullptr);
    expect_extracts_identically(archive, nullptr, items);
    const auto methods = listed_field(archive, nullptr, "Method");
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
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the peak also holds its quarantine of freed blocks (256 MiB), which the
  // encoders of every core fill; the bound speaks of our memory, so the plain build checks it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB, far below the file's size";
#endif

  // One decoding pass both checks the CRC (7zz reports errors and warnings on stderr) and
  // compares the bytes.
  const CommandResult same = run_command(
      {"bash", "-c", "set -o pipefail; 7zz x -so \"$1\" </dev/null | cmp - \"$2\"", "bash", archive, big});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(same.err.find("ERROR"), std::string::npos) << same.err;
  EXPECT_EQ(same.err.find("WARNING"), std::string::npos) << same.err;
  EXPECT_EQ(listed_field(archive, nullptr, "Method").at("big.bin"), "LZMA2:20");
}

}  // namespace

namespace {

// The pack streams of an archive: everything between the signature header and the encoded
// header, found through the encoded header's record (kEncodedHeader, kPackInfo, its position).
std::string pack_streams(const std::string& archive) {
  const auto le = [&](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(archive.at(at + i));
    return value;
  };
  const size_t record = 32 + le(12, 8);
  EXPECT_EQ(static_cast<uint8_t>(archive.at(record)), 0x17);
  EXPECT_EQ(static_cast<uint8_t>(archive.at(record + 1)), 0x06);
  const uint8_t first = static_cast<uint8_t>(archive.at(record + 2));
  int extra = 0;
  while (extra < 8 && (first & (0x80 >> extra))) ++extra;
  uint64_t pack_end = extra < 8 ? (first & (0xFF >> (extra + 1))) << (8 * extra) : 0;
  pack_end |= le(record + 3, extra);
  return archive.substr(32, pack_end);
}

// With one thread the compressed data is exactly what the writer produced before it had a pool
// (the header also holds the files' birth times, which no test can fix, so the pack streams are
// compared): a plain and a compressible file, data that LZMA2 stores uncompressed, and a file
// crossing LZMA2's 2 MiB chunk limit, at two levels.
TEST(SvenzRoundTrip, OneThreadWritesTheSameDataAsBefore) {
  const struct {
    uint32_t level;
    size_t size;
    uint32_t crc;
  } cases[] = {
      {1, 803239, 0xbacf05ab},
      {5, 567741, 0x91da43db},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    const std::string text = pseudo_text(200000, 5), noise = random_bytes(70000, 6),
                      long_text = pseudo_text((3 << 20) + 17, 7);
    const std::vector<Item> items{make_item(dir, "a.txt", &text), make_item(dir, "d", nullptr),
                                  make_item(dir, "b.bin", &noise), make_item(dir, "c.txt", &long_text)};
    const std::string archive = dir / "out.7z";
    ASSERT_EQ(write_archive(archive, c.level, nullptr, items, nullptr, 1), 0);
    const std::string data = pack_streams(vortel::test::read_file(archive));
    EXPECT_EQ(data.size(), c.size);
    EXPECT_EQ(vortel::crc32_update(0, data.data(), data.size()), c.crc);
  }
}


// The unpacked offsets at which an LZMA2 stream resets its dictionary. Every chunk is walked: an
// LZMA chunk after a dictionary reset must bring new properties, and the stream must end with
// its end byte and nothing after it.
std::vector<uint64_t> lzma2_dictionary_resets(const std::string& stream) {
  std::vector<uint64_t> resets;
  const auto byte = [&](size_t at) -> uint32_t { return static_cast<uint8_t>(stream.at(at)); };
  size_t pos = 0;
  uint64_t unpacked = 0;
  bool need_properties = true;
  for (;;) {
    const uint32_t control = byte(pos);
    if (control == 0) break;
    if (control == 1 || control >= 0xE0) {
      resets.push_back(unpacked);
      need_properties = true;
    }
    if (control == 1 || control == 2) {
      const uint32_t size = (byte(pos + 1) << 8 | byte(pos + 2)) + 1;
      pos += 3 + size;
      unpacked += size;
    } else if (control >= 0x80) {
      if (control >= 0xC0) need_properties = false;
      EXPECT_FALSE(need_properties) << "LZMA chunk without properties after a reset at " << unpacked;
      const uint32_t size = ((control & 0x1F) << 16 | byte(pos + 1) << 8 | byte(pos + 2)) + 1;
      const uint32_t packed = (byte(pos + 3) << 8 | byte(pos + 4)) + 1;
      pos += (control >= 0xC0 ? 6 : 5) + packed;
      unpacked += size;
    } else {
      ADD_FAILURE() << "bad control byte " << control << " at " << pos;
      break;
    }
  }
  EXPECT_EQ(pos + 1, stream.size()) << "the end byte closes the stream";
  return resets;
}

// With several threads a large file is cut into blocks compressed at once and joined into one
// LZMA2 stream: each block starts with a dictionary reset (one of them inside incompressible
// data, so with a stored chunk), and every reader decodes the whole, also encrypted.
TEST(SvenzRoundTrip, LargeFileInBlocks) {
  TempDir dir;
  const std::string data = pseudo_text(5 << 20, 8) + random_bytes(2 << 20, 9) + pseudo_text(5 << 20, 10);
  const std::string head = data.substr(0, 1000);
  const std::vector<Item> items{make_item(dir, "big.txt", &data), make_item(dir, "small.txt", &head)};
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    const std::string archive = dir / (password ? "enc.7z" : "plain.7z");
    // Level 1 has a 1 MiB dictionary: 12 MiB over 8 threads gives blocks of two dictionaries.
    ASSERT_EQ(write_archive(archive, 1, password, items, nullptr, 8), 0);
    expect_tests_clean(archive, password);
    expect_extracts_identically(archive, password, items);
    expect_our_reader_extracts(archive, password, items);
    EXPECT_EQ(listed_field(archive, password, "Method").at("big.txt"), password ? "LZMA2:20 7zAES:19" : "LZMA2:20");
    if (password) continue;
    expect_libarchive_reads(archive, items);
    const std::string streams = pack_streams(vortel::test::read_file(archive));
    const CommandResult listing = sevenz({"l", "-slt", archive});
    const size_t packed_at = listing.out.find("Packed Size = ");
    ASSERT_NE(packed_at, std::string::npos);
    const size_t big_packed = std::stoull(listing.out.substr(packed_at + 14));
    const std::vector<uint64_t> expected{0, 2 << 20, 4 << 20, 6 << 20, 8 << 20, 10 << 20};
    EXPECT_EQ(lzma2_dictionary_resets(streams.substr(0, big_packed)), expected);
  }
}

}  // namespace
