// The flat interface's contract: progress and stopping, refusals, messages, and that a failed
// or stopped write never leaves anything at the target nor harms a file that was there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "writer7z/svenz.h"

using vortel::test::CommandResult;
using vortel::test::run_command;
using vortel::test::TempDir;

namespace {

// One instance per write: record reaches it only through the user_data pointer, and calls pile up
// across writes that share it.
struct Progress {
  std::vector<std::string> calls;  // "done/total name"
  int stop_at = -1;                // answer false on this call, counting from 0
};

// The call is appended before the answer is chosen, so the call that answers false is itself
// recorded. With stop_at at -1 no index matches and every call returns true. With stop_at 1, the
// second call returns false and two entries remain.
bool record(uint64_t done, uint64_t total, const char* name, void* user_data) {
  auto* progress = static_cast<Progress*>(user_data);
  progress->calls.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + name);
  return static_cast<int>(progress->calls.size()) - 1 != progress->stop_at;
}

// The regular files below dir (temporary files included).
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& [name, data] : vortel::test::tree_files(dir)) names.push_back(name);
  return names;
}

CommandResult test_archive(const std::string& archive, const std::string& password = "") {
  std::vector<std::string> args{"7zz", "t", archive};
  if (!password.empty()) args.push_back("-p" + password);
  return run_command(args);
}

// Three entries: a 4097-byte file, an empty file and a folder.
struct ThreeEntries {
  TempDir dir;
  // Relies on dir being declared above: members are initialised in declaration order, so dir
  // exists when this path is built.
  std::string archive = dir / "out.7z";
  ThreeEntries() {
    ::mkdir((dir / "in").c_str(), 0755);
    vortel::test::write_file(dir / "in/a", std::string(4097, 'a'));
    vortel::test::write_file(dir / "in/b", "");
    ::mkdir((dir / "in/c").c_str(), 0755);
  }
  // Builds a new context on each call, so a second call writes the same target again. Queueing a,
  // b and c in that order fixes the order of the progress calls. Its EXPECTs hold in the refusal
  // cases too, so the context is made and the files queue there; the refusal comes from
  // svenz_write.
  int write(Progress& progress, const char* password = nullptr, uint64_t options = 9, uint32_t threads = 0) {
    svenz_context* ctx = svenz_create(archive.c_str(), options, password);
    EXPECT_EQ(svenz_set_threads(ctx, threads), 0);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(svenz_add_file(ctx, (dir / "in/" + name).c_str(), name), 0);
    const int result = svenz_write(ctx, record, &progress);
    svenz_free(ctx);
    return result;
  }
};

TEST(SvenzInterface, ProgressPerChunkAndPerFile) {
  for (const uint32_t threads : {1u, 8u}) {
  SCOPED_TRACE(threads);
  ThreeEntries t;
  Progress progress;
  ASSERT_EQ(t.write(progress, nullptr, 9, threads), 0);
  // The 4097-byte file gives two chunk calls, 4096 then 4097, so chunks are 4096 bytes. The empty
  // file and the folder get no chunk call. Then each entry gets one per-file call, counting 1 to 3
  // of 3.
  EXPECT_EQ(progress.calls,
            (std::vector<std::string>{"4096/4097 a", "4097/4097 a", "1/3 a", "2/3 b", "3/3 c"}));
  EXPECT_EQ(test_archive(t.archive).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(t.archive.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
  // 022, the archive must have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
  // A null context is refused with -1.
  EXPECT_EQ(svenz_set_threads(nullptr, 1), -1);
}

TEST(SvenzInterface, StopLeavesNothingAndKeepsTheOldFile) {
  // stop_at indexes the five calls listed in ProgressPerChunkAndPerFile: 0 and 1 are a's two
  // chunks, and 4 is the per-file call for c.
  const struct {
    const char* label;
    int stop_at;  // which progress call answers false
    const char* password;
  } cases[] = {
      {"first chunk", 0, nullptr},
      {"last chunk", 1, nullptr},
      {"last per-file call", 4, nullptr},
      {"first chunk, encrypted", 0, "pw"},
      {"last per-file call, encrypted", 4, "pw"},
  };
  for (const uint32_t threads : {1u, 8u})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", threads " + std::to_string(threads));
    for (bool existing : {false, true}) {
      ThreeEntries t;
      if (existing) vortel::test::write_file(t.archive, "precious");
      Progress progress;
      progress.stop_at = c.stop_at;
      EXPECT_EQ(t.write(progress, c.password, 9, threads), -1);
      // The false-answering call is recorded, so stop_at 4 leaves exactly five calls.
      EXPECT_EQ(static_cast<int>(progress.calls.size()), c.stop_at + 1) << "nothing is called after a stop";
      if (existing) {
        EXPECT_EQ(vortel::test::read_file(t.archive), "precious");
      } else {
        EXPECT_FALSE(vortel::test::exists(t.archive));
      }
      // Only regular files count: in/a and in/b, plus out.7z when the old file was written first,
      // giving 3 or 2. A leftover temporary file would raise the count.
      EXPECT_EQ(folder_entries(t.dir.path()).size(), existing ? 3u : 2u) << "no temporary file is left";
    }
  }
}

TEST(SvenzInterface, RefusedBeforeAnyFileIsCreated) {
  const struct {
    const char* label;
    const char* password;
    // Every case is refused; the level cases fail on their low 32 bits, 10 and 12, both above 9.
    uint64_t options;
  } cases[] = {
      {"empty password", "", 9},
      {"password not UTF-8", "p\xFFw", 9},
      {"level 10", nullptr, 10},
      {"level with high bits", nullptr, uint64_t{1} << 40 | 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ThreeEntries t;
    Progress progress;
    EXPECT_EQ(t.write(progress, c.password, c.options), -1);
    // The refusal comes before any progress call.
    EXPECT_TRUE(progress.calls.empty());
    // Only in/a and in/b remain: neither an archive nor a temporary file was created.
    EXPECT_EQ(folder_entries(t.dir.path()).size(), 2u);
  }
  // Bits above the low 32 are not read.
  ThreeEntries t;
  Progress progress;
  // 1<<32|9 leaves 9 in the low 32 bits, so this write succeeds.
  EXPECT_EQ(t.write(progress, nullptr, uint64_t{1} << 32 | 9), 0);
}

TEST(SvenzInterface, WritingAgainReplacesTheArchive) {
  ThreeEntries t;
  Progress first, second;
  ASSERT_EQ(t.write(first, "one"), 0);
  const std::string before = vortel::test::read_file(t.archive);
  // The second write uses a new context for the same target, so success shows that an existing
  // archive is replaced, not refused.
  ASSERT_EQ(t.write(second, "one"), 0);
  const std::string after = vortel::test::read_file(t.archive);
  EXPECT_NE(before, after) << "fresh salt and IVs each time";
  EXPECT_EQ(test_archive(t.archive, "one").exit_code, 0);
}

TEST(SvenzInterface, AddFileMessagesAndResults) {
  TempDir dir;
  vortel::test::write_file(dir / "file", "x");
  // The FIFO is a path that exists but is neither a regular file nor a folder.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string file = dir / "file", fifo = dir / "fifo", missing = dir / "missing";
  // The first case has both paths invalid yet expects the local_path message, so local_path is
  // checked first and ends the call.
  const struct {
    std::string local, name;
    int result;
    std::string message;
  } cases[] = {
      {"a\xFF" "b", "\xE6\x97", -1, "Error: Invalid UTF-8 in local_path: invalid utf-8 sequence of 1 bytes from index 1\n"},
      {file, "ab\xE6\x97", -1, "Error: Invalid UTF-8 in archive_path: incomplete utf-8 byte sequence from index 2\n"},
      {file, "\xE6\x97x", -1, "Error: Invalid UTF-8 in archive_path: invalid utf-8 sequence of 2 bytes from index 0\n"},
      {file, "\xED\xA0\x80", -1, "Error: Invalid UTF-8 in archive_path: invalid utf-8 sequence of 1 bytes from index 0\n"},
      {missing, "m", -2, "Error: File not found - '" + missing + "'\n"},
      {fifo, "f", -1, "Error: Not a regular file or folder - '" + fifo + "'\n"},
      {"/dev/null", "n", -1, "Error: Not a regular file or folder - '/dev/null'\n"},
      {file, "name", 0, ""},
  };
  // One context serves every case, so a refused add must leave the queue as it was.
  svenz_context* ctx = svenz_create((dir / "out.7z").c_str(), 1, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    // A missing file returns -2 and every other refusal -1; each refusal prints exactly one line
    // on standard error.
    EXPECT_EQ(svenz_add_file(ctx, c.local.c_str(), c.name.c_str()), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  Progress progress;
  ASSERT_EQ(svenz_write(ctx, record, &progress), 0);
  // The one-byte file gives one chunk call, 1/1, and one per-file call, 1 of 1 queued file.
  EXPECT_EQ(progress.calls, (std::vector<std::string>{"1/1 name", "1/1 name"})) << "only the good file was queued";
  svenz_free(ctx);
  // An archive path with invalid UTF-8 is refused at creation, which returns null.
  EXPECT_EQ(svenz_create("bad\xC0.7z", 1, nullptr), nullptr);
}

// A file that changes between queueing and writing: a FIFO put in its place is refused without
// blocking; a deleted one fails the write. Neither leaves anything behind, and the write says
// nothing on standard error: its failures reach the caller as results.
TEST(SvenzInterface, QueuedFileReplacedOrRemoved) {
  for (const uint32_t threads : {1u, 8u})
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(std::string(fifo ? "FIFO" : "removed") + ", threads " + std::to_string(threads));
    TempDir dir;
    vortel::test::write_file(dir / "first", "first");
    vortel::test::write_file(dir / "file", "data");
    svenz_context* ctx = svenz_create((dir / "out.7z").c_str(), 1, nullptr);
    ASSERT_EQ(svenz_set_threads(ctx, threads), 0);
    ASSERT_EQ(svenz_add_file(ctx, (dir / "first").c_str(), "first"), 0);
    ASSERT_EQ(svenz_add_file(ctx, (dir / "file").c_str(), "file"), 0);
    // The file is removed after it was queued, so the checks made when queueing it had passed.
    ASSERT_EQ(::unlink((dir / "file").c_str()), 0);
    if (fifo) {
      ASSERT_EQ(::mkfifo((dir / "file").c_str(), 0600), 0);
    }
    Progress progress;
    testing::internal::CaptureStderr();
    EXPECT_EQ(svenz_write(ctx, record, &progress), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Failures during the write reach the caller only through the result.
    EXPECT_EQ(err, "");
    svenz_free(ctx);
    EXPECT_FALSE(vortel::test::exists(dir / "out.7z"));
    // A FIFO is not a regular file, so in both cases only first is listed.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"first"}) << "no temporary file is left";
  }
}

// A stop while workers are compressing a file cut into blocks and the files after it: every
// worker ends, nothing is called after the stop and nothing is left behind.
TEST(SvenzInterface, StopWhileWorkersCompress) {
  TempDir dir;
  ::mkdir((dir / "in").c_str(), 0755);
  std::string big;
  for (int i = 0; big.size() < (12u << 20); ++i) big += "line " + std::to_string(i * 7919L % 100003) + " of the big file\n";
  // Trimmed to exactly 12 << 20 bytes so the file splits into whole 4096-byte chunks.
  big.resize(12u << 20);
  vortel::test::write_file(dir / "in/big", big);
  std::vector<std::string> names{"big"};
  for (int i = 0; i < 20; ++i) {
    names.push_back("s" + std::to_string(i));
    vortel::test::write_file(dir / ("in/" + names.back()), std::string(100 + i, 'x'));
  }
  // 12 MiB in 4096-byte chunks gives 3072 chunk calls for big. The last case adds big's per-file
  // call, plus a chunk call and a per-file call for each of the 20 small files: 3072 + 1 + 40 - 1
  // = 3112, the last index.
  const int big_chunks = (12 << 20) / 4096;
  const struct {
    const char* label;
    int stop_at;
  } cases[] = {
      {"first chunk", 0},
      {"last chunk of the big file", big_chunks - 1},
      {"last per-file call", big_chunks + 1 + 20 * 2 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string archive = dir / "out.7z";
    svenz_context* ctx = svenz_create(archive.c_str(), 1, nullptr);
    // Eight threads, so several workers are compressing when the stop arrives.
    ASSERT_EQ(svenz_set_threads(ctx, 8), 0);
    for (const std::string& name : names) ASSERT_EQ(svenz_add_file(ctx, (dir / ("in/" + name)).c_str(), name.c_str()), 0);
    Progress progress;
    progress.stop_at = c.stop_at;
    EXPECT_EQ(svenz_write(ctx, record, &progress), -1);
    svenz_free(ctx);
    EXPECT_EQ(static_cast<int>(progress.calls.size()), c.stop_at + 1) << "nothing is called after a stop";
    // The 21 sources under in are the only regular files left.
    EXPECT_EQ(folder_entries(dir.path()).size(), names.size()) << "no archive and no temporary file";
  }
}

// A queued file removed while the write is under way, before its turn: the write fails and
// leaves nothing.
TEST(SvenzInterface, FileRemovedDuringTheWrite) {
  TempDir dir;
  ::mkdir((dir / "in").c_str(), 0755);
  const std::string archive = dir / "out.7z";
  svenz_context* ctx = svenz_create(archive.c_str(), 5, nullptr);
  ASSERT_EQ(svenz_set_threads(ctx, 8), 0);
  // A hundred queued files mean f99, last in order, has not had its turn when the first progress
  // call removes it.
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i);
    vortel::test::write_file(dir / ("in/" + name), std::string(3000, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(svenz_add_file(ctx, (dir / ("in/" + name)).c_str(), name.c_str()), 0);
  }
  struct Removal {
    std::string path;
    int calls = 0;
  } removal{dir / "in/f99"};
  const auto remove_then_go_on = [](uint64_t, uint64_t, const char*, void* user_data) {
    auto* r = static_cast<Removal*>(user_data);
    // Removes f99 only on the first call, then always answers true. The callback never stops the
    // write, so the write must fail on the missing file itself.
    if (r->calls++ == 0) ::unlink(r->path.c_str());
    return true;
  };
  EXPECT_EQ(svenz_write(ctx, remove_then_go_on, &removal), -1);
  svenz_free(ctx);
  // More than one call shows that progress went on after the removal.
  EXPECT_GT(removal.calls, 1) << "the write was under way";
  EXPECT_FALSE(vortel::test::exists(archive));
  // Only f0 to f98 remain: no archive and no temporary file.
  EXPECT_EQ(folder_entries(dir.path()).size(), 99u) << "no temporary file is left";
}

}  // namespace
