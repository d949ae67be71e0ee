// The ZIP engine against archives from independent writers: listings compared with 7zz's own,
// extracted trees with 7zz's extraction, and the hostile cases made by hostile/zip.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "engines/vo_zip_archive.h"
#include "support/test_support.h"

using vortel::test::fixture;
using vortel::test::probe_path;
using vortel::test::run_command;
using vortel::test::TempDir;
using vortel::test::tree_files;

namespace {

struct Listed {
  uint64_t size = 0;
  int64_t mtime = 0;
  bool folder = false;
  bool encrypted = false;
  bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;

class ZipReading : public ::testing::Test {
 protected:
  // DOS times are local times: both sides must read them in the same zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

int64_t parse_time(const std::string& text) {
  std::tm tm{};
  if (strptime(text.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return 0;
  return timegm(&tm);
}

// Members as 7zz lists them (folders with a trailing "/", as our engine lists them).
Listing seven_zip_listing(const std::string& archive, const std::string& password = "") {
  const auto result = run_command({"7zz", "l", "-slt", "-p" + password, archive});
  Listing out;
  const size_t start = result.out.find("----------");
  EXPECT_NE(start, std::string::npos) << archive << result.out;
  std::istringstream in(start == std::string::npos ? std::string() : result.out.substr(start));
  std::string line, path;
  Listed e;
  auto flush = [&] {
    if (!path.empty()) out["/" + path + (e.folder ? "/" : "")] = e;
    path.clear();
    e = {};
  };
  while (std::getline(in, line)) {
    auto value = [&](const char* key) -> const char* {
      const std::string k = std::string(key) + " = ";
      return line.rfind(k, 0) == 0 ? line.c_str() + k.size() : nullptr;
    };
    if (const char* v = value("Path")) {
      flush();
      path = v;
    } else if (const char* v = value("Folder")) {
      e.folder = *v == '+';
    } else if (const char* v = value("Size")) {
      e.size = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("Modified")) {
      e.mtime = parse_time(v);
    } else if (const char* v = value("Encrypted")) {
      e.encrypted = *v == '+';
    }
  }
  flush();
  return out;
}

// Our listing through the probe, without the folders that only paths imply.
Listing probe_listing(const std::string& archive, bool* zip_engine = nullptr) {
  const auto result = run_command({probe_path(), "list", archive});
  std::istringstream in(result.out);
  std::string line;
  Listing out;
  if (zip_engine) *zip_engine = result.out.rfind("engine: 1 ", 0) == 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, size, mtime, kind, enc, path;
    if (!std::getline(fields, index, '\t') || !std::getline(fields, size, '\t') || !std::getline(fields, mtime, '\t') ||
        !std::getline(fields, kind, '\t') || !std::getline(fields, enc, '\t') || !std::getline(fields, path)) {
      continue;
    }
    if (index == "18446744073709551615") continue;
    out[path] = {std::stoull(size), std::stoll(mtime), kind == "D", enc == "E"};
  }
  return out;
}

struct Fixture {
  const char* name;
  const char* password;
  const char* reference = nullptr;  // what 7zz reads instead, when it refuses the archive itself
  std::string seven_zip_input() const { return fixture(reference ? reference : name); }
};

const Fixture kIndependent[] = {
    {"zip/plain.zip", ""},   {"zip/stored.zip", ""},    {"zip/bzip2.zip", ""},
    {"zip/split.zip", ""},   {"zip/stream.zip", ""},    {"zip/prefixed.zip", "", "zip/plain.zip"},
    {"zip/traditional.zip", "secret"}, {"zip/traditional-utf8.zip", "pässwörd"},
    {"zip/aes128.zip", "Secret128"},   {"zip/aes192.zip", "Secret192"},   {"zip/aes256.zip", "Secret256"},
    {"basic.zip", ""},
};

}  // namespace

TEST_F(ZipReading, ListingMatchesSevenZip) {
  for (const auto& f : kIndependent) {
    bool zip_engine = false;
    const Listing ours = probe_listing(fixture(f.name), &zip_engine);
    EXPECT_TRUE(zip_engine) << f.name;
    EXPECT_FALSE(ours.empty()) << f.name;
    EXPECT_EQ(ours, seven_zip_listing(f.seven_zip_input(), f.password)) << f.name;
  }
}

TEST_F(ZipReading, ExtractionMatchesSevenZip) {
  for (const auto& f : kIndependent) {
    TempDir ours, theirs;
    const auto r = run_command({probe_path(), "extract", fixture(f.name), ours.path(), "--password", f.password});
    EXPECT_EQ(r.exit_code, 0) << f.name << r.err;
    run_command({"7zz", "x", "-y", "-p" + std::string(f.password), "-o" + theirs.path(), f.seven_zip_input()});
    const auto expected = tree_files(theirs.path());
    EXPECT_FALSE(expected.empty()) << f.name;
    EXPECT_EQ(tree_files(ours.path()), expected) << f.name;
  }
}

TEST_F(ZipReading, WrongPasswordAsksAgainUntilRightOrCancelled) {
  const std::string archive = fixture("zip/aes256.zip");
  {
    TempDir dest;
    const auto r = run_command({probe_path(), "extract", archive, dest.path(), "--password", "wrong", "--password",
                                "Secret256", "/docs/readme.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(vortel::test::read_file(dest / "docs/readme.txt"), vortel::test::read_file(fixture("src/docs/readme.txt")));
  }
  for (const char* name : {"zip/aes128.zip", "zip/traditional.zip"}) {
    TempDir dest;
    const auto r = run_command({probe_path(), "extract", fixture(name), dest.path(), "--password", "wrong",
                                "/docs/readme.txt"});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_TRUE(tree_files(dest.path()).empty()) << name;
  }
  // Without a delegate nobody can answer: the extraction fails instead of asking forever.
  TempDir dest;
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(archive));
  engine.load_entries();
  for (const auto& e : engine.entries) {
    if (!e.is_folder) {
      EXPECT_FALSE(engine.extract_to_file(e.index, dest / "out"));
    }
  }
  EXPECT_TRUE(engine.password_asked);
  EXPECT_FALSE(vortel::test::exists(dest / "out"));
}

TEST_F(ZipReading, CraftedNamesTimesAndMethods) {
  const std::map<std::string, Listing> expected = {
      {"hostile/zip-cp437.zip",
       {{"/café.txt", {5, 1614834368, false, false}},
        {"/dür/", {0, 1614834368, true, false}},
        {"/dür/ÄÖ.txt", {8, 1614834368, false, false}}}},
      // The Unicode path field is used only when it belongs to the stored name; names that are
      // neither UTF-8 nor explained by a field are read as code page 437.
      {"hostile/zip-sjis.zip",
       {{"/日本語.txt", {8, 1614834368, false, false}},
        {"/âeâXâg.txt", {7, 1614834368, false, false}},
        {"/ユニコード.txt", {8, 1614834368, false, false}}}},
      {"hostile/zip-records.zip",
       {{"/with-sig.txt", {14890, 1614834368, false, false}},
        {"/without-sig.txt", {2390, 1614834368, false, false}},
        {"/ut.txt", {3, 1600000000, false, false}},
        {"/ntfs.txt", {5, 1500000000, false, false}},
        {"/both.txt", {5, 1600000000, false, false}},
        {"/dos.txt", {4, 1614834368, false, false}}}},
      {"hostile/zip-zstd.zip",
       {{"/data.txt", {98890, 1614834368, false, false}}, {"/plain.txt", {6, 1614834368, false, false}}}},
  };
  for (const auto& [name, listing] : expected) {
    EXPECT_EQ(probe_listing(fixture(name)), listing) << name;
    TempDir dest;
    const auto r = run_command({probe_path(), "extract", fixture(name), dest.path()});
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
  }
  TempDir dest;
  run_command({probe_path(), "extract", fixture("hostile/zip-zstd.zip"), dest.path()});
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of member zstd\n";
  EXPECT_EQ(vortel::test::read_file(dest / "data.txt"), text);
}

TEST_F(ZipReading, FailedMembersLeaveNoFile) {
  struct Case {
    const char* archive;
    std::vector<std::string> extracted;  // what a full extraction leaves, all else failed
  };
  const Case cases[] = {
      // Wrong CRC-32, damaged deflate data, a member longer than its recorded size.
      {"hostile/zip-corrupt.zip", {"good.txt"}},
      // LZMA and Deflate64 are not decoded: a clean failure for that member only.
      {"hostile/zip-methods.zip", {"fine.txt"}},
      {"zip/deflate64.zip", {"docs/nested/deeper/leaf.txt", "with space/file name.txt"}},
      {"hostile/zip-crc.jar", {}},
      // Local header and central directory disagree: accepted for Java archives only.
      {"hostile/zip-mismatch.jar.zip", {}},
      {"hostile/zip-mismatch.JAR", {"a.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dest;
    const auto r = run_command({probe_path(), "extract", fixture(c.archive), dest.path()});
    std::vector<std::string> names;
    for (const auto& [path, data] : tree_files(dest.path())) names.push_back(path);
    EXPECT_EQ(names, c.extracted) << c.archive;
    EXPECT_EQ(r.exit_code, std::string(c.archive).find("JAR") != std::string::npos ? 0 : 1) << c.archive;
  }
}

TEST_F(ZipReading, DamagedAesDataFailsAuthentication) {
  TempDir dir;
  std::string data = vortel::test::read_file(fixture("zip/aes256.zip"));
  const size_t at = data.find("docs/readme.txt");  // the local header's name; its data follows
  ASSERT_NE(at, std::string::npos);
  data[at + 15 + 11 + 18 + 40] ^= 0x01;
  vortel::test::write_file(dir / "tampered.zip", data);
  const auto r = run_command({probe_path(), "extract", dir / "tampered.zip", dir / "out", "--password", "Secret256",
                              "/docs/readme.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(vortel::test::exists(dir / "out/docs/readme.txt"));
}

// Every byte of a short AES member's stored data changed in turn, extracted through the engine:
// the member either fails and leaves no file, or comes out as it was; never other contents.
TEST_F(ZipReading, AlteredAesMembersLeaveNoFile) {
  TempDir dir;
  for (const char* name : {"zipaes/7zz-aes128-Deflate.zip", "zipaes/7zz-aes256-Deflate.zip"}) {
    const std::string original = vortel::test::read_file(fixture(name));
    const std::string expected = vortel::test::read_file(fixture("zipaes/src/short.txt"));
    // The member's local header: its name, its AES extra field (11 bytes), then its data, whose
    // size the header gives 18 bytes after its start.
    const size_t name_at = original.find("short.txt");
    ASSERT_GE(name_at, 30u) << name;
    const auto* size_field = reinterpret_cast<const unsigned char*>(original.data() + name_at - 30 + 18);
    const size_t data_size = size_field[0] | size_field[1] << 8;
    const size_t data_start = name_at + 9 + 11;
    int failed = 0;
    for (size_t at = data_start; at < data_start + data_size; ++at) {
      std::string damaged = original;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      vortel::test::write_file(dir / "damaged.zip", damaged);
      TempDir out;
      const auto r = run_command(
          {probe_path(), "extract", dir / "damaged.zip", out.path(), "--password", "flip", "/short.txt"});
      const bool left = vortel::test::exists(out / "short.txt");
      if (r.exit_code == 0) {
        EXPECT_EQ(vortel::test::read_file(out / "short.txt"), expected) << name << " @" << at;
      } else {
        ++failed;
        EXPECT_FALSE(left) << name << " @" << at;
      }
    }
    EXPECT_EQ(failed, static_cast<int>(data_size)) << name;
  }
}

TEST_F(ZipReading, NotZipArchives) {
  for (const char* name : {"hostile/zip-garbage.zip", "hostile/zip-in-tar.zip"}) {
    vo_zip_archive engine;
    EXPECT_FALSE(engine.open(fixture(name))) << name;
    EXPECT_EQ(engine.last_failure.code, vo_reason::not_an_archive) << name;
    EXPECT_TRUE(engine.is_split_archive()) << name;
  }
  // Cut short, it is still a ZIP archive: a damaged one that cannot be edited.
  vo_zip_archive cut;
  EXPECT_TRUE(cut.open(fixture("hostile/zip-truncated.zip")));
  EXPECT_TRUE(cut.is_split_archive());
  cut.load_entries();
  EXPECT_EQ(cut.last_failure.kind, vo_failure_kind::damaged);
  vo_zip_archive engine;
  EXPECT_TRUE(engine.open(fixture("hostile/zip-inner.zip")));
  EXPECT_TRUE(engine.open(fixture("hostile/zip-prefixed.zip")));
}

TEST_F(ZipReading, SplitSetsOpenReadOnly) {
  vo_zip_archive split, single;
  ASSERT_TRUE(split.open(fixture("zip/split.zip")));
  EXPECT_TRUE(split.is_split_archive());
  ASSERT_TRUE(single.open(fixture("zip/plain.zip")));
  EXPECT_FALSE(single.is_split_archive());
  // A set with one part removed fails and names that part, first or in the middle.
  for (const char* removed : {"split.z05", "split.z01"}) {
    TempDir dir;
    for (const auto& part : std::filesystem::directory_iterator(fixture("zip"))) {
      const std::string name = part.path().filename();
      if (name.rfind("split.", 0) == 0 && name != removed) {
        ASSERT_EQ(::link(part.path().c_str(), (dir / name).c_str()), 0);
      }
    }
    vo_zip_archive missing;
    EXPECT_FALSE(missing.open(dir / "split.zip"));
    const auto listed = run_command({probe_path(), "list", dir / "split.zip"});
    EXPECT_NE(listed.exit_code, 0);
    EXPECT_NE(listed.err.find("part missing: " + (dir / removed)), std::string::npos) << removed << listed.err;
  }
}

TEST_F(ZipReading, LinkMembersStayInsideTheDestination) {
  TempDir dest;
  run_command({probe_path(), "extract", fixture("hostile/zip-symlinks.zip"), dest.path()});
  struct stat st {};
  ASSERT_EQ(::lstat((dest / "inside/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(vortel::test::read_file(dest / "inside/link"), "target\n");
  // Absolute targets, targets that leave the destination, and links stored with other
  // attributes are written as regular files holding the text.
  const std::pair<const char*, const char*> files[] = {
      {"escape", "../outside"}, {"absolute", "/etc/passwd"}, {"inside/deep-escape", "../../outside"}, {"lrwx", "target.txt"}};
  for (const auto& [name, text] : files) {
    ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(vortel::test::read_file(dest / name), text) << name;
  }
  // An existing link at the destination is replaced, not written through.
  TempDir again;
  const std::string victim = again / "victim";
  vortel::test::write_file(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), (again / "target.txt").c_str()), 0);
  run_command({probe_path(), "extract", fixture("hostile/zip-symlinks.zip"), again.path(), "/target.txt"});
  EXPECT_EQ(vortel::test::read_file(victim), "keep");
  EXPECT_EQ(vortel::test::read_file(again / "target.txt"), "target\n");
}

TEST_F(ZipReading, ImpliedFoldersAndDuplicates) {
  const Listing listing = probe_listing(fixture("hostile/zip-folders.zip"));
  const Listing expected = {{"/x", {0, 1614834368, true, false}}, {"/a/b/", {0, 1614834368, true, false}},
                            {"/a/b/c.txt", {2, 1614834368, false, false}}};
  EXPECT_EQ(listing, expected);
  vo_zip_archive engine;
  ASSERT_TRUE(engine.open(fixture("hostile/zip-folders.zip")));
  engine.load_entries();
  int folder_entries = 0;
  for (const auto& e : engine.entries) folder_entries += e.path == "/a/b/";
  EXPECT_EQ(folder_entries, 2);  // the implied folder and the member that comes after its file
  EXPECT_EQ(engine.entries.size(), 4u);
}

namespace {

struct CountingDelegate : vo_archive_handler_delegate {
  std::map<uint32_t, int> calls;
  bool keep_going = true;
  void on_archive_handler_password_requested(vo_archive_handler* engine) override { engine->password.clear(); }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string) override {}
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t, uint64_t, std::string) override {
    ++calls[kind];
    return keep_going;
  }
};

}  // namespace

TEST_F(ZipReading, ProgressAndCancel) {
  CountingDelegate delegate;
  vo_zip_archive engine;
  engine.has_delegate = true;
  engine.delegate = &delegate;
  ASSERT_TRUE(engine.open(fixture("basic.zip")));
  engine.load_entries();
  EXPECT_EQ(delegate.calls[0], 14);
  uint64_t mixed = 0;
  for (const auto& e : engine.entries) {
    if (e.path == "/mixed.bin") mixed = e.index;
  }
  TempDir dest;
  ASSERT_TRUE(engine.extract_to_file(mixed, dest / "mixed.bin"));
  EXPECT_GE(delegate.calls[1], 3);
  delegate.keep_going = false;
  EXPECT_FALSE(engine.extract_to_file(mixed, dest / "cancelled.bin"));
  EXPECT_FALSE(vortel::test::exists(dest / "cancelled.bin"));
  EXPECT_EQ(tree_files(dest.path()).size(), 1u);  // no temporary file left behind
}
