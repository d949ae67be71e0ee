// 7z and RAR archives made by 7zz and rar in the variants that the other engine tests leave out:
// each is listed as the tool lists it and extracted with the bytes, times and permissions of
// its source, or fails with a message that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engines/tool_listings.h"
#include "support/test_support.h"

using namespace vortel::test;

namespace {

std::string interop(const std::string& name) { return fixture("interop/" + name); }

bool is_rar(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".rar") == 0; }

std::vector<Row> without_folders(std::vector<Row> rows) {
  std::erase_if(rows, [](const Row& r) { return std::get<2>(r); });
  return rows;
}

// RAR folders that a file implied before their own header are not listed again, so only files
// are compared.
std::vector<Row> rar_reference(const std::string& archive, const std::string& password) {
  std::vector<Row> rows;
  for (const ToolEntry& e : rar_listing(archive, password)) {
    if (e.type != "Directory") rows.emplace_back(e.path.substr(1), e.size, false, e.mtime);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct Stat {
  int64_t mtime;
  long mtime_nsec;
  unsigned mode;
};

Stat stat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {-1, 0, 0};
  return {st.st_mtime, st.st_mtim.tv_nsec, st.st_mode & 07777u};
}

struct Case {
  const char* archive;  // below interop/
  const char* password;
  std::vector<std::string> paths;  // the selection; empty: everything
  int exit_code;
  const char* message;  // printed by the probe or the engine, "" for none
  const char* source;   // the folder below interop/ that the extracted files come from, "" for none
  int files;            // how many files come out; -1: all of the source's
  bool times_kept = true;
  bool opens = true;
};

}  // namespace

TEST(InteropSevenZipRar, ListsAsTheToolAndExtractsLikeTheSource) {
  const Case cases[] = {
      // PPMd at the lowest and highest model orders.
      {"ppmd-o2.7z", "", {}, 0, "", "tree", -1},
      {"ppmd-o32.7z", "", {}, 0, "", "tree", -1},
      // A header stored without encoding.
      {"plain-header.7z", "", {}, 0, "", "tree", -1},
      // No modification times: listed as 0, extracted with the time of extraction.
      {"no-times.7z", "", {}, 0, "", "tree", -1, false},
      // Creation and access times besides the modification times.
      {"all-times.7z", "", {}, 0, "", "tree", -1},
      // Archives without any data: only empty files, only folders, no items at all.
      {"empty-files.7z", "", {}, 0, "", "empties/files", -1},
      {"empty-folders.7z", "", {}, 0, "", "empties/folders", 0},
      {"no-items.7z", "", {}, 0, "", "empties/none", 0},
      // The deletion markers of an update archive are neither listed nor extracted.
      {"update-anti.7z", "", {}, 0, "", "update", 1},
      // A small item whose LZMA header claims a 2 GiB dictionary: only the item's size is needed.
      {"stream-lzma-2g.7z", "", {}, 0, "", "stream", -1},
      {"riscv.7z", "", {}, 0, "", "riscv", -1},
      {"deflate64.7z", "", {}, 1, "reason: Unsupported compression method: Deflate64", "", 0},
      {"blake2.rar", "", {}, 0, "", "tree", -1},
      // A member after one that spans three volumes, extracted alone: the spanning member's
      // continuation headers must not shift the count to another member's data.
      {"span.part1.rar", "", {"/after.txt"}, 0, "", "span", 1},
      {"span-hp.part1.rar", "vortel", {"/after.txt"}, 0, "", "span", 1},
      {"span.part1.rar", "", {}, 0, "", "span", -1},
      // A later volume given first is refused, and its set's first volume reported missing.
      {"span.part2.rar", "", {}, 1, "interop/span.part1.rar", "", 0, true, false},
      // A member whose dictionary is larger than 1 GiB is refused with the reason.
      {"stream-2g.rar", "", {}, 1, "reason: Dictionary larger than 1 GiB: 2048 MiB", "", 0},
  };
  for (const Case& c : cases) {
    const std::string archive = interop(c.archive);
    SCOPED_TRACE(std::string(c.archive) + (c.paths.empty() ? "" : " " + c.paths[0]));
    const std::vector<std::string> passwords = *c.password ? std::vector<std::string>{c.password}
                                                           : std::vector<std::string>{};
    if (!c.opens) {
      const CommandResult listing = run_command({probe_path(), "list", archive});
      EXPECT_EQ(listing.exit_code, 1);
      EXPECT_EQ(listing.out, "");
    } else if (is_rar(archive)) {
      EXPECT_EQ(without_folders(probe_listing(archive, passwords, "engine: 3 RAR! Engine")),
                rar_reference(archive, c.password));
    } else {
      EXPECT_EQ(probe_listing(archive, passwords, "engine: 4 DIDA Engine"), reference_listing(archive, c.password));
    }

    TempDir dest;
    std::vector<std::string> argv = {probe_path(), "extract", archive, dest.path()};
    if (*c.password) argv.insert(argv.end(), {"--password", c.password});
    argv.insert(argv.end(), c.paths.begin(), c.paths.end());
    const CommandResult result = run_command(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err << result.out;
    EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << result.err << result.out;
    if (!*c.source) continue;

    // Every extracted file is its source's file, with its permissions and time (both archivers
    // keep it in steps of 100 ns).
    const std::string source = interop(c.source);
    const auto extracted = tree_files(dest.path());
    for (const auto& [relative, data] : extracted) {
      SCOPED_TRACE(relative);
      EXPECT_EQ(data, read_file(source + "/" + relative));
      const Stat got = stat_of(dest / relative);
      const Stat want = stat_of(source + "/" + relative);
      EXPECT_EQ(got.mode, want.mode);
      if (c.times_kept) {
        EXPECT_EQ(got.mtime, want.mtime);
        EXPECT_EQ(got.mtime_nsec, want.mtime_nsec);
      }
    }
    EXPECT_EQ(extracted.size(), c.files < 0 ? tree_files(source).size() : static_cast<size_t>(c.files));
  }
}
