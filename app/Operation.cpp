#include "app/Operation.h"

#include <QEventLoop>

Operation::Operation(Clock clock) : clock_(std::move(clock)) {}

Operation::~Operation() { cancelAndWait(); }

void Operation::start() {
  running_ = true;
  thread_ = std::thread([this] {
    run();
    running_ = false;
    emit finished();
  });
}

void Operation::wait() {
  if (!thread_.joinable()) return;
  if (isGuiThread() && running_) {
    QEventLoop loop;
    // Queued: the signal comes from the worker, and a quit posted before exec() still counts.
    QObject::connect(this, &Operation::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (running_) loop.exec();
  }
  // A wait nested in another one on the GUI thread may have joined it meanwhile.
  if (thread_.joinable()) thread_.join();
}

void Operation::cancelAndWait() {
  cancel();
  wait();
}

bool Operation::progressDue(int64_t interval) {
  const int64_t now = clock_();
  if (now - _last_progress_update < interval) return false;
  _last_progress_update = now;
  return true;
}
