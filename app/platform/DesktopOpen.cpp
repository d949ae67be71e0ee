/*
 * Starts xdg-open with posix_spawnp and gives each child a watcher thread that polls a pidfd and a
 * stop pipe. A child that ends within the grace time with a failing status posts `failed` to the
 * main queue; one still running by then is marked decided and is only reaped later. Watches sit in
 * a std::list under the mutex, so the reference each thread holds stays valid while others are
 * added. Ended ones are joined at the next open, and the destructor writes to every stop pipe
 * before joining all threads.
 */
#include "app/platform/DesktopOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/MainQueue.h"
#include "app/platform/NativePath.h"

extern char** environ;

namespace {

// This is -1 where the call is unavailable or fails. The watcher then skips polling and blocks in
// waitpid until the child ends, so any failing status is still reported.
int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until the process behind `pidfd` ends or `stop` becomes readable, at most `timeout`
// (-1: no limit); true when the process ended.
bool waitForEnd(int pidfd, int stop, int timeout) {
  pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout, a poll error or a byte on the stop pipe all give false.
    return ready > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
  }
}

}  // namespace

DesktopOpener::~DesktopOpener() {
  std::list<Watch> watches;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock, so the threads, which take the same mutex to set
    // their flags, can finish while they are joined.
    watches.swap(watches_);
  }
  for (Watch& watch : watches) {
    const char stop = 1;
    while (::write(watch.stopWrite, &stop, 1) < 0 && errno == EINTR) {
    }
  }
  for (Watch& watch : watches) {
    watch.thread.join();
    ::close(watch.stopRead);
    ::close(watch.stopWrite);
  }
}

int DesktopOpener::deciding() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const Watch& watch : watches_) count += watch.decided ? 0 : 1;
  return count;
}

int DesktopOpener::watching() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const Watch& watch : watches_) count += watch.ended ? 0 : 1;
  return count;
}

void DesktopOpener::reapEnded() {
  std::list<Watch> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      auto next = std::next(it);
      // splice relinks the node without copying it, so a thread's reference to its Watch stays
      // valid until it is joined below.
      if (it->ended) ended.splice(ended.end(), watches_, it);
      it = next;
    }
  }
  for (Watch& watch : ended) {
    watch.thread.join();
    ::close(watch.stopRead);
    ::close(watch.stopWrite);
  }
}

void DesktopOpener::open(const QString& path, QObject* context, std::function<void()> failed) {
  reapEnded();
  const QByteArray file = native::toBytes(path);
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(file.constData()), nullptr};
  pid_t pid = 0;
  int stop[2] = {-1, -1};
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    MainQueue::instance().post(context, std::move(failed));
    return;
  }
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    ::close(stop[0]);
    ::close(stop[1]);
    MainQueue::instance().post(context, std::move(failed));
    return;
  }
  const int pidfd = pidfdOpen(pid);
  const int graceMs = int(grace.count());
  // The lock is held until the thread is stored, so a thread that ends at once cannot set its
  // flags, and reapEnded cannot take the Watch, before it is complete.
  std::lock_guard lock(mutex_);
  Watch& watch = watches_.emplace_back();
  watch.stopRead = stop[0];
  watch.stopWrite = stop[1];
  watch.thread = std::thread([this, &watch, pid, pidfd, stopRead = stop[0], graceMs, context,
                              failed = std::move(failed)]() mutable {
    // A failure within the grace time is one to open; after it the application has the file.
    const bool endedSoon = pidfd < 0 || waitForEnd(pidfd, stopRead, graceMs);
    if (!endedSoon) {
      std::lock_guard lock(mutex_);
      watch.decided = true;
    }
    // Later it is only reaped, whatever its status, unless this object goes first.
    if (endedSoon || waitForEnd(pidfd, stopRead, -1)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (endedSoon && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        MainQueue::instance().post(context, std::move(failed));
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    std::lock_guard lock(mutex_);
    watch.decided = watch.ended = true;
  });
}
