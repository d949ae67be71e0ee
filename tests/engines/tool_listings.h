/*
 * Produces entry listings from three sources so a test can compare an engine against them: the
 * probe's tab-separated list output, 7zz's technical listing and rar's technical listing of all
 * volumes. The probe and 7zz listings become Row tuples sorted lexicographically, so two listings
 * compare equal whatever order the tools print in. The rar listing keeps header order as ToolEntry
 * records. Both tool parsers set TZ to UTC before running the tool and read times back with
 * timegm, so a printed time maps to the same epoch seconds the engine reports.
 */
#pragma once
// Listings to compare an engine with: the probe's, and the independent tools' own (7zz, rar).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engines/vo_archive_handler.h"
#include "support/test_support.h"

namespace vortel::test {

// (path without leading or trailing "/", size, is_folder, mtime)
using Row = std::tuple<std::string, uint64_t, bool, int64_t>;

// The probe's listing without implied folders; `engine_line` is the first line it must print. Folder
// paths of 7z (and ZIP) entries end in "/".
inline std::vector<Row> probe_listing(const std::string& archive, const std::vector<std::string>& passwords,
                                      const std::string& engine_line) {
  // Only when the engine line names the DIDA engine are folder paths expected to end in "/"; every
  // other engine's folder paths are taken as printed.
  const bool folders_end_in_slash = engine_line == "engine: 4 DIDA Engine";
  std::vector<std::string> argv = {probe_path(), "list", archive};
  for (const auto& p : passwords) {
    argv.push_back("--password");
    argv.push_back(p);
  }
  const auto result = run_command(argv);
  EXPECT_EQ(result.exit_code, 0) << archive << ": " << result.err;
  std::vector<Row> rows;
  std::istringstream lines(result.out);
  std::string line;
  // The first line is the engine banner, checked against engine_line. Each later line is one
  // entry: index, size, mtime, kind, encryption, then the path, which is read to the end of the
  // line so it may itself contain tabs.
  std::getline(lines, line);
  EXPECT_EQ(line, engine_line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, size, mtime, kind, enc, path;
    std::getline(fields, index, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, mtime, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, enc, '\t');
    std::getline(fields, path);
    // Entries printed with the implied index are skipped, so only members recorded in the archive
    // are compared.
    if (index == std::to_string(vo_archive_entry::kImpliedIndex)) continue;
    if (kind == "D" && folders_end_in_slash) {
      EXPECT_EQ(path.back(), '/') << path;
      path.pop_back();
    }
    // substr(1) drops the probe's leading "/", so "/docs/readme.txt" becomes "docs/readme.txt",
    // the form 7zz's Path lines use.
    rows.emplace_back(path.substr(1), std::stoull(size), kind == "D", std::stoll(mtime));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Reads "YYYY-MM-DD hh:mm:ss" as UTC epoch seconds; for example, "1970-01-02 00:00:00" gives
// 86400. Text without all six numbers gives 0, the same value a row with no Modified line keeps.
inline int64_t parse_utc(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// 7zz's own listing of the same archive, anti-items (deletion markers) left out.
inline std::vector<Row> reference_listing(const std::string& archive, const std::string& password = "") {
  // Set before running 7zz so that its Modified times are UTC, which parse_utc's timegm reads back
  // unchanged.
  setenv("TZ", "UTC", 1);
  std::vector<std::string> argv = {"7zz", "l", "-slt", "-p" + password, archive};
  const auto result = run_command(argv);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::vector<Row> rows;
  // Item blocks follow the first "----------" line, and the archive's own properties before it are
  // skipped. If there is no such line, the listing is empty.
  const size_t items = result.out.find("----------");
  std::istringstream lines(items == std::string::npos ? "" : result.out.substr(items));
  std::string line;
  Row row;
  bool in_item = false;
  bool anti = false;
  // Ends the current item. It is kept only if a Path line opened it and no "Anti = +" marked it;
  // then the row and both flags reset for the next block.
  auto flush = [&] {
    if (in_item && !anti) rows.push_back(row);
    in_item = anti = false;
    row = Row{};
  };
  while (std::getline(lines, line)) {
    if (line.rfind("Path = ", 0) == 0) {
      flush();
      in_item = true;
      std::get<0>(row) = line.substr(7);
    } else if (line.rfind("Size = ", 0) == 0) {
      std::get<1>(row) = std::stoull(line.substr(7));
    } else if (line.rfind("Attributes = ", 0) == 0) {
      // Character 13 is the first character after "Attributes = ". A folder is an item whose
      // attribute text starts with 'D'.
      std::get<2>(row) = line.size() > 13 && line[13] == 'D';
    } else if (line == "Anti = +") {
      anti = true;
    } else if (line.rfind("Modified = ", 0) == 0) {
      std::get<3>(row) = parse_utc(line.substr(11));
    }
  }
  // The last item has no following Path line, so it is flushed here.
  flush();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One rar file header: the path with a leading "/", the Type text as rar prints it, the unpacked
// size and the UTC modification time.
struct ToolEntry {
  std::string path;
  std::string type;
  uint64_t size = 0;
  int64_t mtime = 0;
};

// rar's own technical listing of every volume, continuation records left out, in header order.
inline std::vector<ToolEntry> rar_listing(const std::string& archive, const std::string& password) {
  // rar prints local times and names in the locale's character set.
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  std::vector<std::string> argv = {"rar", "lt", "-v"};
  // -p is passed only when there is a password, so an unencrypted archive is listed without one.
  if (!password.empty()) argv.push_back("-p" + password);
  argv.push_back(archive);
  const CommandResult result = run_command(argv);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<ToolEntry> list;
  bool continuation = false;
  // Returns the text after "key: " only when that label is the line's first non-blank text. For
  // example, "   Name: a.txt" gives "a.txt", while a line merely containing "Name: " later on
  // gives nothing.
  const auto field = [](const std::string& line, const char* key) -> std::optional<std::string> {
    const std::string label = std::string(key) + ": ";
    const size_t at = line.find(label);
    if (at == std::string::npos || line.find_first_not_of(' ') != at) return std::nullopt;
    return line.substr(at + label.size());
  };
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // Each Name line starts a new header. If the previous header was a continuation record, it is
    // dropped before the new one is added.
    if (auto name = field(line, "Name")) {
      if (!list.empty() && continuation) list.pop_back();
      continuation = false;
      list.push_back(ToolEntry{"/" + *name, "", 0, 0});
    } else if (list.empty()) {
      continue;
    } else if (auto type = field(line, "Type")) {
      list.back().type = *type;
    } else if (auto size = field(line, "Size")) {
      list.back().size = std::stoull(*size);
    } else if (auto ratio = field(line, "Ratio")) {
      // Records whose ratio is "<->" or "<--" are marked as continuations, so a file split across
      // volumes keeps only its record marked otherwise.
      continuation = *ratio == "<->" || *ratio == "<--";
    } else if (auto mtime = field(line, "mtime")) {
      std::tm t{};
      EXPECT_NE(strptime(mtime->c_str(), "%Y-%m-%d %H:%M:%S", &t), nullptr) << *mtime;
      list.back().mtime = timegm(&t);
    }
  }
  // The last header has no following Name line, so its continuation flag is applied here.
  if (!list.empty() && continuation) list.pop_back();
  return list;
}

}  // namespace vortel::test
