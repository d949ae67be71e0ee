#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the tests of every area share: where the fixtures and the probe are, temporary folders,
// running a command and reading files.
namespace vortel::test {

std::string fixtures_dir();  // VORTEL_FIXTURES
std::string fixture(const std::string& name);
std::string probe_path();    // VORTEL_PROBE
std::string source_dir();    // VORTEL_SOURCE_DIR

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs argv[0] with the arguments, without a shell; standard input is /dev/null.
CommandResult run_command(const std::vector<std::string>& argv);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);  // without following a final link

// A fresh private folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Every regular file below root, as relative path -> contents.
std::vector<std::pair<std::string, std::string>> tree_files(const std::string& root);

}  // namespace vortel::test
