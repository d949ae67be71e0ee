// The archive types the program claims are written in four places by hand: the shell's
// association list, the desktop entry, the MIME XML and the Open panel's endings. This test reads
// them all and makes sure they tell the same story, so that a type added to one is not forgotten
// in another.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using vortel::test::read_file;
using vortel::test::source_dir;

namespace {

// The text between `start` and the first `end` after it.
std::string block_after(const std::string& text, const std::string& start, const std::string& end) {
  const size_t from = text.find(start);
  if (from == std::string::npos) return {};
  const size_t to = text.find(end, from + start.size());
  return text.substr(from + start.size(), to == std::string::npos ? std::string::npos : to - from - start.size());
}

std::vector<std::string> quoted_strings(const std::string& text) {
  std::vector<std::string> found;
  const std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::set<std::string> shell_types() {
  const std::string source = read_file(source_dir() + "/app/AppDelegateShell.cpp");
  const std::vector<std::string> types = quoted_strings(block_after(source, "kHandledTypes = {", "};"));
  return {types.begin(), types.end()};
}

std::set<std::string> desktop_types() {
  std::set<std::string> types;
  std::istringstream lines(read_file(source_dir() + "/resources/vortel.desktop"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("MimeType=", 0) != 0) continue;
    std::istringstream list(line.substr(9));
    for (std::string type; std::getline(list, type, ';');) {
      if (!type.empty()) types.insert(type);
    }
  }
  return types;
}

// The Open panel's endings ("tar.gz"): the quoted strings inside the inner braces of its table.
std::set<std::string> open_panel_endings() {
  const std::string source = read_file(source_dir() + "/app/AppDelegateOpen.cpp");
  const std::string table = block_after(source, "kOpenPanelTypes[] = {", "\n};");
  std::set<std::string> endings;
  const std::regex list("\\{(\"[^{}]*\")\\}");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), list); it != std::sregex_iterator(); ++it) {
    for (const std::string& ending : quoted_strings((*it)[1])) endings.insert(ending);
  }
  return endings;
}

struct MimeDatabase {
  std::multimap<std::string, std::string> types_of_glob;  // "*.tar.gz" -> type
  std::map<std::string, std::string> canonical;           // alias -> type

  std::string canonical_of(const std::string& type) const {
    const auto it = canonical.find(type);
    return it == canonical.end() ? type : it->second;
  }
};

// The system's database, which the desktop reads, with the program's own additions.
MimeDatabase mime_database(const std::vector<std::pair<std::string, std::string>>& additions) {
  MimeDatabase db;
  std::istringstream globs(read_file("/usr/share/mime/globs2"));
  for (std::string line; std::getline(globs, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const size_t third = line.find(':', second + 1);
    db.types_of_glob.emplace(line.substr(second + 1, third == std::string::npos ? third : third - second - 1),
                             line.substr(first + 1, second - first - 1));
  }
  std::istringstream aliases(read_file("/usr/share/mime/aliases"));
  for (std::string alias, type; aliases >> alias >> type;) db.canonical[alias] = type;
  for (const auto& [glob, type] : additions) db.types_of_glob.emplace(glob, type);
  return db;
}

// The program's own MIME XML, as glob and type pairs.
std::vector<std::pair<std::string, std::string>> xml_globs() {
  const std::string xml = read_file(source_dir() + "/resources/vortel-mime.xml");
  std::vector<std::pair<std::string, std::string>> globs;
  const std::regex type_block("<mime-type type=\"([^\"]+)\">([\\s\\S]*?)</mime-type>");
  const std::regex glob("<glob pattern=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), type_block); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[2];
    for (auto g = std::sregex_iterator(body.begin(), body.end(), glob); g != std::sregex_iterator(); ++g) {
      globs.emplace_back((*g)[1], (*it)[1]);
    }
  }
  return globs;
}

}  // namespace

TEST(ClaimedTypes, FourListsAgree) {
  const std::set<std::string> shell = shell_types();
  const std::set<std::string> desktop = desktop_types();
  const std::set<std::string> endings = open_panel_endings();
  const std::vector<std::pair<std::string, std::string>> own_globs = xml_globs();
  ASSERT_FALSE(shell.empty());
  ASSERT_FALSE(endings.empty());
  ASSERT_FALSE(own_globs.empty());
  ASSERT_TRUE(vortel::test::exists("/usr/share/mime/globs2")) << "shared-mime-info is missing";

  EXPECT_EQ(shell, desktop) << "the shell registers the types the desktop entry lists";

  const MimeDatabase db = mime_database(own_globs);
  std::set<std::string> claimed;
  for (const std::string& type : desktop) claimed.insert(db.canonical_of(type));

  for (const auto& [glob, type] : own_globs) {
    SCOPED_TRACE(glob);
    EXPECT_TRUE(claimed.count(db.canonical_of(type))) << type << " is added to the database but not claimed";
    EXPECT_TRUE(glob.rfind("*.", 0) == 0 && endings.count(glob.substr(2))) << "the Open panel does not offer it";
  }

  // Each ending of the Open panel names a claimed type: as a whole ("*.tar.gz") or as the last
  // part of a longer glob ("*.7z.001" for "001", the first volume of a split archive).
  std::set<std::string> reachable;
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending);
    bool names_claimed_type = false;
    for (const auto& [glob, type] : db.types_of_glob) {
      const bool matches = glob == "*." + ending ||
                           (glob.size() > ending.size() + 1 && glob.compare(0, 2, "*.") == 0 &&
                            glob.compare(glob.size() - ending.size() - 1, std::string::npos, "." + ending) == 0);
      if (matches && claimed.count(db.canonical_of(type))) {
        names_claimed_type = true;
        reachable.insert(db.canonical_of(type));
      }
    }
    EXPECT_TRUE(names_claimed_type) << "the Open panel offers files of a type the program does not claim";
  }
  EXPECT_EQ(reachable, claimed) << "every claimed type can be chosen in the Open panel";
}
