#pragma once
// Killing a child process in the middle of a write, to see what a crash leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vortel::test {

// The names in `dir`, sorted: what a killed write left behind shows up as a difference.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Incompressible data, so that a write takes long enough to be killed in the middle.
inline std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// True when files in `dir` can be created without a name (O_TMPFILE).
inline bool unnamed_files_supported(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The write end of the pipe to the parent, in the child.
inline int& crash_signal_fd() {
  static int fd = -1;
  return fd;
}

// Called by the child's work at the point to be killed at: tells the parent and waits for the end.
[[noreturn]] inline void kill_me_here() {
  const char byte = 'k';
  (void)!::write(crash_signal_fd(), &byte, 1);
  for (;;) ::pause();
}

// Runs `work` in a child process and kills it with SIGKILL once it calls kill_me_here(). False when
// the child ended without reaching that point.
inline bool run_and_kill_midway(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    crash_signal_fd() = fds[1];
    work();
    ::_exit(0);
  }
  ::close(fds[1]);
  char byte = 0;
  const bool reached = ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vortel::test
