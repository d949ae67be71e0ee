// Every single-byte change and every truncation of one small archive per format: an extraction
// that succeeds gives the right contents, and a listing with fewer files than the intact one
// says that it was cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engines/failure_reasons.h"
#include "engines/engine_factory.h"
#include "engines/tar_rar_test_support.h"
#include "engines/vo_rar_archive.h"

using namespace vortel::test;

namespace {

// Pairs a sweep fixture with the engine kind that must read it; the sweep makes that engine
// directly and does not detect the format from the bytes.
struct Format {
  const char* archive;
  vo_engine_kind kind;
};

// The three tar fixtures differ only in compression and share the tar engine; every fixture holds
// the same three files that original_files reads from the source folder.
const Format kFormats[] = {
    {"sweep.tar.gz", kEngineTar}, {"sweep.tar.bz2", kEngineTar}, {"sweep.tar.xz", kEngineTar},
    {"sweep.zip", kEngineZip},    {"sweep.rar", kEngineRar},     {"sweep.7z", kEngineSevenZip},
};

// Keys carry a leading slash because engines list paths that way, so "c/d.txt" becomes "/c/d.txt"
// and the map can be searched by an entry's path.
std::map<std::string, std::string> original_files() {
  std::map<std::string, std::string> files;
  for (const char* name : {"a.txt", "b.txt", "c/d.txt"}) {
    files["/" + std::string(name)] = read_file(fixture("damage/sweep/src/") + name);
  }
  return files;
}

// Only non-folder entries count, so a damaged listing that loses a folder entry but keeps every
// file is not taken as short.
size_t files_listed(const vo_archive_handler& engine) {
  return std::count_if(engine.entries.begin(), engine.entries.end(), [](const auto& e) { return !e.is_folder; });
}

// Lists and extracts every file of `archive`; records a problem for each rule broken.
void check(vo_engine_kind kind, const std::string& archive, size_t intact_files,
           const std::map<std::string, std::string>& originals, const std::string& label,
           std::vector<std::string>& problems) {
  auto engine = make_engine(kind, nullptr);
  // An archive the engine refuses to open breaks no rule; only listings that did open are judged.
  if (!engine->open(archive)) return;
  engine->load_entries();
  // A listing with fewer files than the intact one is accepted only when last_failure says why.
  if (files_listed(*engine) < intact_files && engine->last_failure.kind == vo_failure_kind::none) {
    problems.push_back(label + ": listing shorter without a report");
  }
  std::vector<vo_archive_entry> files;
  for (const auto& e : engine->entries) {
    if (!e.is_folder) files.push_back(e);
  }
  // Members are extracted in index order whatever order the listing gives them.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  TempDir dest;
  for (const auto& e : files) {
    // Each member gets a folder named after its index, so two entries whose names end alike (a
    // flipped byte can make that happen) cannot overwrite each other's output.
    const std::string folder = dest / std::to_string(e.index);
    ::mkdir(folder.c_str(), 0700);
    const std::string to = folder + "/" + last_path_component(e.path);
    // A refused extraction breaks no rule; only a success with wrong bytes does.
    if (!engine->extract_to_file(e.index, to)) continue;
    const std::string data = read_file(to);
    const auto same_path = originals.find(e.path);
    // A changed name may still carry a member's right contents; changed contents never pass.
    const bool right = same_path != originals.end()
                           ? same_path->second == data
                           : std::any_of(originals.begin(), originals.end(), [&](const auto& o) { return o.second == data; });
    if (!right) problems.push_back(label + ": wrong contents of " + e.path + " reported as extracted");
  }
}

}  // namespace

// The intact archive must list exactly the three original files with no failure, so any later
// shortfall comes from the damage alone.
TEST(DamageSweep, ByteFlipsAndTruncations) {
  const auto originals = original_files();
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.archive);
    const std::string path = fixture(std::string("damage/sweep/") + format.archive);
    const std::string intact = read_file(path);
    auto engine = make_engine(format.kind, nullptr);
    ASSERT_TRUE(engine->open(path));
    engine->load_entries();
    const size_t intact_files = files_listed(*engine);
    ASSERT_EQ(intact_files, originals.size());
    ASSERT_EQ(engine->last_failure.kind, vo_failure_kind::none);

    TempDir work;
    const std::string damaged = work / format.archive;
    std::vector<std::string> problems;
    // Each offset gives two checks: the byte flipped, then the archive cut to `at` bytes. For a
    // 500-byte archive that is 1000 checks, with cut lengths 0 to 499; at 0 the file is empty, and
    // the full length is never checked as a cut.
    for (size_t at = 0; at < intact.size(); ++at) {
      std::string data = intact;
      // XOR with 0x10 changes one bit, so the byte always differs from the intact one.
      data[at] = static_cast<char>(data[at] ^ 0x10);
      write_file(damaged, data);
      check(format.kind, damaged, intact_files, originals, "flip at " + std::to_string(at), problems);
      write_file(damaged, intact.substr(0, at));
      check(format.kind, damaged, intact_files, originals, "cut at " + std::to_string(at), problems);
    }
    // One failure per format summarises all problems by count plus the labels of the first and
    // last.
    EXPECT_TRUE(problems.empty()) << format.archive << ": " << problems.size() << " problems, the first: " << problems.front() << ", the last: " << problems.back();
  }
}

// An archive with encrypted headers cut at every 97th byte: a listing with fewer files than the
// intact one says so, and no member is extracted wrong or refused for want of a password.
TEST(DamageSweep, CutsOfAnArchiveWithEncryptedHeaders) {
  const std::string path = fixture("audit/enc.rar");
  const std::string intact = read_file(path);
  // Opens with the right password already set, counts the files listed, extracts each and records
  // every rule broken; returns 0 when the cut archive cannot be opened at all.
  const auto files_of = [](const std::string& archive, std::vector<std::string>& problems, const std::string& label) {
    vo_rar_archive engine;
    ScriptedDelegate delegate;
    attach(engine, delegate);
    engine.password = "secret";
    if (!engine.open(archive)) return size_t{0};
    engine.load_entries();
    const size_t listed = files_listed(engine);
    if (listed < 3 && engine.last_failure.kind == vo_failure_kind::none) {
      problems.push_back(label + ": listing shorter without a report");
    }
    TempDir dest;
    for (const auto& e : engine.entries) {
      const std::string to = dest / last_path_component(e.path);
      if (engine.extract_to_file(e.index, to)) {
        // Extracted bytes are compared with the source file of the same path under audit/src/vol.
        if (read_file(to) != read_file(fixture("audit/src/vol" + e.path))) {
          problems.push_back(label + ": wrong contents of " + e.path);
        }
      } else if (engine.last_failure.kind != vo_failure_kind::damaged) {
        problems.push_back(label + ": " + e.path + " failed with " + vortel::reason::text(engine.last_failure));
      }
    }
    // The password was given up front, so any request to the delegate means the engine asked
    // again.
    if (delegate.password_requests != 0) problems.push_back(label + ": asked for the password again");
    return listed;
  };
  std::vector<std::string> problems;
  ASSERT_EQ(files_of(path, problems, "intact"), 3u);
  ASSERT_TRUE(problems.empty()) << problems.front();
  TempDir work;
  const std::string cut = work / "cut.rar";
  // Cuts at 97, 194, 291 and so on up to the last multiple below the archive's size.
  for (size_t at = 97; at < intact.size(); at += 97) {
    write_file(cut, intact.substr(0, at));
    files_of(cut, problems, "cut at " + std::to_string(at));
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
}
