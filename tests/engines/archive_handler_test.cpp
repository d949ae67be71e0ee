#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engines/engine_factory.h"
#include "engines/vo_archive_handler.h"
#include "support/test_support.h"

TEST(PathRule, ReplacesEveryClimbingComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/../etc/passwd", "-/etc/passwd"},
      {"../etc/passwd", "../etc/passwd"},  // no "/" before the dots: the engines prefix one
      {"/a/../b", "/a-/b"},
      {"/a/...b", "/a-.b"},
      {"/a\\..\\b", "/a-\\b"},
      {"/x", "/x"},
      {"/.", "/."},
      {"..", ".."},
      {"/../../..", "---"},
      {"/a/..", "/a-"},
      {"/a\\../..", "/a--"},
      {"/\\..", "/-"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(apply_path_rule(in), out) << in;
    EXPECT_EQ(vo_archive_entry(0, in, 0, 0, false, false).path, out) << in;
  }
}

TEST(EntryDestination, Table) {
  // Joined below the folder whether or not the path rule left the leading "/".
  const std::pair<const char*, const char*> destinations[] = {
      {"/a/b.txt", "/d/a/b.txt"}, {"-/etc/passwd", "/d/-/etc/passwd"}, {"//x", "/d/x"}, {"/", "/d/"}};
  for (const auto& [in, out] : destinations) EXPECT_EQ(entry_destination("/d", in), out) << in;
}

namespace {

std::vector<std::string> paths_of(const std::vector<vo_archive_entry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

struct RecordingDelegate : vo_archive_handler_delegate {
  std::vector<std::string> calls;
  bool answer = false;
  void on_archive_handler_password_requested(vo_archive_handler* engine) override { engine->password = "pw"; }
  void on_archive_handler_part_missing(vo_archive_handler*, std::string text) override {
    calls.push_back("missing " + text);
  }
  bool on_archive_handler_progress(uint32_t kind, vo_archive_handler*, uint64_t index, uint64_t max,
                                   std::string text) override {
    calls.push_back("progress " + std::to_string(kind) + " " + std::to_string(index) + "/" + std::to_string(max) +
                    " " + text);
    return answer;
  }
};

}  // namespace

TEST(EntryList, SortIsFoldersFirstThenShorterPathsKeepingArchiveOrder) {
  vo_archive_handler handler;
  handler.entries = {
      {0, "/abc", 1, 0, false, false}, {1, "/a", 1, 0, false, false}, {2, "/zz/", 0, 0, true, false},
      {3, "/dup", 1, 0, false, false}, {4, "/dup", 2, 0, false, false}, {5, "/y/", 0, 0, true, false},
  };
  handler.sort_entries();
  EXPECT_EQ(paths_of(handler.entries), (std::vector<std::string>{"/y/", "/zz/", "/a", "/abc", "/dup", "/dup"}));
  EXPECT_EQ(handler.entries[4].index, 3u) << "duplicates keep archive order";
  EXPECT_EQ(handler.entries[5].index, 4u);
}

TEST(EntryList, SortWithVeryLongPathsKeepsTheSameOrder) {
  const std::string longest = "/" + std::string(70000, 'x');
  vo_archive_handler handler;
  handler.entries = {
      {0, longest, 1, 0, false, false}, {1, "/b", 1, 0, false, false}, {2, "/d/", 0, 0, true, false},
      {3, "/a", 1, 0, false, false},    {4, longest + "/", 0, 0, true, false},
  };
  handler.sort_entries();
  EXPECT_EQ(paths_of(handler.entries), (std::vector<std::string>{"/d/", longest + "/", "/b", "/a", longest}));
}

TEST(EntryList, PositionAccessorsBeforeAndAfterLoading) {
  vo_archive_handler handler;
  handler.entries = {{7, "/f", 42, 1234, false, true}};
  EXPECT_EQ(handler.name_at(0), "File is not YET LOADED.");
  EXPECT_EQ(handler.size_at(0), 0u);
  EXPECT_FALSE(handler.is_encrypted_at(0));
  handler.loaded = true;
  EXPECT_EQ(handler.name_at(0), "/f");
  EXPECT_EQ(handler.size_at(0), 42u);
  EXPECT_EQ(handler.mtime_at(0), 1234);
  EXPECT_EQ(handler.index_at(0), 7u);
  EXPECT_TRUE(handler.is_encrypted_at(0));
  EXPECT_FALSE(handler.is_folder_at(0));
  EXPECT_EQ(handler.name_at(1), "Index out of range");
  EXPECT_EQ(handler.size_at(1), 0u);
  EXPECT_EQ(handler.index_at(~uint64_t{0}), 0u);
}

TEST(EntryList, BaseOperationsAndNotifications) {
  vo_archive_handler handler;
  EXPECT_FALSE(handler.open("/nonexistent"));
  EXPECT_FALSE(handler.close());
  EXPECT_FALSE(handler.extract_to_file(0, "/tmp/x"));
  EXPECT_TRUE(handler.is_split_archive());
  EXPECT_TRUE(handler.notify_progress(1, &handler, 1, 2, "x")) << "no delegate: go on";
  handler.notify_part_missing(&handler, "x");  // no delegate: nothing happens

  RecordingDelegate delegate;
  handler.has_delegate = true;
  handler.delegate = &delegate;
  EXPECT_FALSE(handler.notify_progress(2, &handler, 5, 10, "/m"));
  handler.notify_part_missing(&handler, "a.part2.rar");
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"progress 2 5/10 /m", "missing a.part2.rar"}));
}

TEST(ImpliedFolders, WithTrailingSlash) {
  struct Member {
    uint64_t index;
    const char* path;
    bool folder;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::vector<std::string> listed;  // in list order, before sorting
  };
  const Case cases[] = {
      {"single nested file", {{0, "/a/b/c.txt", false}}, {"/a/b/", "/a/b/c.txt"}},
      {"folder member after its file", {{0, "/a/b/c.txt", false}, {1, "/a/b/", true}}, {"/a/b/", "/a/b/c.txt", "/a/b/"}},
      {"folder member first", {{0, "/a/", true}, {1, "/a/x", false}}, {"/a/", "/a/x"}},
      {"top-level file shadowed by a folder", {{0, "/x", true}, {1, "/x", false}}, {"/x"}},
      {"top-level file", {{0, "/x", false}}, {"/x"}},
      {"two files, one folder", {{0, "/d/1", false}, {1, "/d/2", false}}, {"/d/", "/d/1", "/d/2"}},
      {"looked up before the path rule", {{0, "/../a", false}, {1, "/../b", false}}, {"-/", "-/a", "-/", "-/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vo_entry_list_builder builder;
    for (const auto& m : c.members) builder.add_with_implied_folder_slash(m.index, m.path, 1, 2, m.folder, false);
    EXPECT_EQ(paths_of(builder.list()), c.listed);
  }
  vo_entry_list_builder builder;
  EXPECT_TRUE(builder.add_with_implied_folder_slash(0, "/a/b/c.txt", 9, 99, false, true));
  const auto list = builder.take();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, vo_archive_entry::kImpliedIndex);
  EXPECT_TRUE(list[0].is_folder);
  EXPECT_EQ(list[0].size, 0u);
  EXPECT_EQ(list[0].mtime, 0);
  EXPECT_FALSE(list[0].is_encrypted);
  EXPECT_TRUE(list[1].is_encrypted);
  EXPECT_TRUE(vo_archive_handler::find_folder_entry(list, "/a/b/"));
  EXPECT_FALSE(vo_archive_handler::find_folder_entry(list, "/a/b/c.txt"));
}

TEST(ImpliedFolders, WithoutTrailingSlash) {
  struct Member {
    uint64_t index;
    const char* path;
    bool folder;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::vector<std::pair<uint64_t, std::string>> listed;
  };
  const uint64_t implied = vo_archive_entry::kImpliedIndex;
  const Case cases[] = {
      {"file implies its folder once", {{1, "/a/b.txt", false}, {2, "/a/c.txt", false}},
       {{implied, "/a"}, {1, "/a/b.txt"}, {2, "/a/c.txt"}}},
      {"a later folder header is not listed again", {{1, "/a/b.txt", false}, {2, "/a", true}},
       {{implied, "/a"}, {1, "/a/b.txt"}}},
      {"the same path twice keeps the first", {{1, "/f", false}, {2, "/f", false}, {3, "/g", false}},
       {{1, "/f"}, {3, "/g"}}},
      {"a folder header first", {{1, "/d", true}, {2, "/d/x", false}}, {{1, "/d"}, {2, "/d/x"}}},
      {"top-level files imply nothing", {{1, "/top", false}}, {{1, "/top"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vo_entry_list_builder builder;
    for (const auto& m : c.members) builder.add_with_implied_folder_plain(m.index, m.path, 1, 2, m.folder);
    std::vector<std::pair<uint64_t, std::string>> listed;
    for (const auto& e : builder.list()) listed.emplace_back(e.index, e.path);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST(EngineFactory, KindsNamesAndOrder) {
  EXPECT_STREQ(engine_display_name(kEngineZip), "Vortel PKZIP Engine");
  EXPECT_STREQ(engine_display_name(kEngineTar), "Universal Engine");
  EXPECT_STREQ(engine_display_name(kEngineRar), "RAR! Engine");
  EXPECT_STREQ(engine_display_name(kEngineSevenZip), "DIDA Engine");
  EXPECT_EQ(kEngineOpenOrder, (std::array<vo_engine_kind, 4>{kEngineZip, kEngineRar, kEngineTar, kEngineSevenZip}));
  RecordingDelegate delegate;
  for (vo_engine_kind kind : kEngineOpenOrder) {
    auto engine = make_engine(kind, &delegate);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->has_delegate);
    EXPECT_EQ(engine->delegate, &delegate);
    EXPECT_TRUE(engine->password.empty());
    EXPECT_TRUE(engine->entries.empty());
    EXPECT_FALSE(engine->loaded);
  }
  EXPECT_EQ(make_engine(kEngineNone, nullptr), nullptr);
}

namespace {

std::string contents_of(const std::string& path) {
  if (std::filesystem::is_directory(path)) return "(folder)";
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
}

// A folder of its own for the `n`th file, which keeps the member's own name (as engines expect).
std::string place(const std::string& base, size_t n, const std::string& member) {
  const std::string folder = base + "/" + std::to_string(n);
  std::filesystem::create_directories(folder);
  return folder + "/" + std::filesystem::path(member).filename().string();
}

}  // namespace

// An archive removed or replaced by another one under its name while it is open: every engine
// goes on extracting the archive it listed, or fails, and never writes members of the other
// archive under the names it listed.
TEST(OpenArchive, RemovedOrReplacedUnderItsNameStaysTheListedOne) {
  struct Case {
    vo_engine_kind kind;
    const char* listed;
    const char* other;
  };
  const Case cases[] = {{kEngineZip, "basic.zip", "zip/plain.zip"},
                        {kEngineTar, "basic.tar.gz", "tar/gnu.tar.gz"},
                        {kEngineTar, "basic.tar", "tar/dup.tar"},
                        {kEngineRar, "basic.rar", "rar/plain.rar"},
                        {kEngineSevenZip, "basic.7z", "sevenz/method-Copy.7z"}};
  for (const Case& c : cases) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(c.listed) + (replaced ? " replaced" : " removed"));
      vortel::test::TempDir dir;
      const std::string archive = dir / std::filesystem::path(c.listed).filename().string();
      std::filesystem::copy_file(vortel::test::fixture(c.listed), archive);
      auto engine = make_engine(c.kind, nullptr);
      ASSERT_TRUE(engine->open(archive));
      engine->load_entries();
      std::vector<std::pair<uint64_t, std::string>> files;
      {
        auto reference = make_engine(c.kind, nullptr);
        ASSERT_TRUE(reference->open(archive));
        reference->load_entries();
        for (const vo_archive_entry& entry : reference->entries) {
          if (entry.is_folder) continue;
          const std::string want = place(dir / "want", files.size(), entry.path);
          if (reference->extract_to_file(entry.index, want)) files.emplace_back(entry.index, entry.path);
        }
      }
      ASSERT_FALSE(files.empty());

      std::filesystem::remove(archive);
      if (replaced) std::filesystem::copy_file(vortel::test::fixture(c.other), archive);
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string got = place(dir / "got", i, files[i].second);
        if (engine->extract_to_file(files[i].first, got)) {
          EXPECT_TRUE(contents_of(got) == contents_of(place(dir / "want", i, files[i].second))) << files[i].second;
        } else {
          EXPECT_FALSE(vortel::test::exists(got)) << files[i].second;
        }
      }
    }
  }
}
