#include "app/platform/DesktopOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFile>

#include <thread>

#include "app/platform/MainQueue.h"

extern char** environ;

void openWithDesktop(const QString& path, QObject* context, std::function<void()> failed) {
  const QByteArray file = QFile::encodeName(path);
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(file.constData()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    MainQueue::instance().post(context, std::move(failed));
    return;
  }
  // The opener may run as long as the application it started: its end is waited for on a
  // thread of its own, which the program's end leaves behind without stopping the opener.
  std::thread([pid, context, failed = std::move(failed)]() mutable {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) MainQueue::instance().post(context, std::move(failed));
  }).detach();
}
