#include "app/platform/QuitSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <csignal>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};  // [0] written by the handler, [1] read by the GUI thread

void requestQuit(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
  errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
    qWarning("No pipe for stop signals: they end the program without its quit work");
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [] {
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(pipeEnds[1], &byte, 1);
    // Not quit(): that asks the windows first, and the progress sheet refuses while its
    // operation runs. The quit work cancels and waits for the operation instead.
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = requestQuit;
  sigemptyset(&action.sa_mask);
  // Quitting may wait for a worker; a second request of the same kind does not.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signalNumber : kStopSignals) ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  for (const int signalNumber : kStopSignals) ::signal(signalNumber, SIG_DFL);
  notifier_.reset();
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}
