/*
 * Gives the tests their shared helpers: where the fixtures, the probe and the source tree are,
 * each from an environment variable with a value built in as fallback; running a command with its
 * output captured; reading and writing whole files; and private temporary folders. run_command
 * leans on TempDir and read_file: the child's standard output and error go into files in a
 * TempDir, which are read back before that folder is removed on return. tree_files also uses
 * read_file, to turn a folder into a sorted list that tests can compare.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vortel::test {
namespace {

// The environment overrides the places compiled in by the build.
std::string env_or(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset, so the built-in place is used.
  return value != nullptr && *value != '\0' ? value : built_in;
}

}  // namespace

std::string fixtures_dir() { return env_or("VORTEL_FIXTURES", VORTEL_DEFAULT_FIXTURES); }
std::string fixture(const std::string& name) { return fixtures_dir() + "/" + name; }
std::string probe_path() { return env_or("VORTEL_PROBE", VORTEL_DEFAULT_PROBE); }
std::string source_dir() { return env_or("VORTEL_SOURCE_DIR", VORTEL_DEFAULT_SOURCE_DIR); }

CommandResult run_command(const std::vector<std::string>& argv) {
  TempDir io;
  // Files rather than pipes take the child's output, so the child never blocks on a full pipe
  // while the parent waits for it to exit.
  const std::string out_path = io / "out", err_path = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input on /dev/null, a child that reads it gets end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The pointers refer into argv's strings, so argv must outlive the spawn; the list ends with the
  // null pointer that the exec interface requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  CommandResult result;
  // posix_spawnp searches PATH when args[0] has no slash, as for "7zz"; if the spawn fails,
  // exit_code stays -1.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
    // gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// A file that cannot be opened yields an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// lstat does not follow the final link, so a dangling link still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, which is why the template is a writable std::string; an
  // empty TMPDIR falls back to /tmp.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vortel-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Every filesystem error is swallowed, so the destructor never throws.
  std::error_code ignored;
  // Folders made read-only by a test must become writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permission is added while the iterator stands on the folder, before increment descends into
    // it, so a folder without read or execute can still be walked; links are skipped so nothing
    // outside the tree is changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::pair<std::string, std::string>> tree_files(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so the is_symlink check is what keeps linked files out.
    if (item.is_regular_file() && !item.is_symlink()) {
      files.emplace_back(std::filesystem::relative(item.path(), root).string(), read_file(item.path().string()));
    }
  }
  // Sorting by relative path makes two trees compare equal whatever order the directory returns.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vortel::test
