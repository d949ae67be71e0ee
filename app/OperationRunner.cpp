#include "app/OperationRunner.h"

#include "app/platform/MainQueue.h"

OperationRunner::~OperationRunner() {
  next_.reset();
  if (current_) current_->cancel();
  // The operation's destructor waits for its thread.
  current_.reset();
}

bool OperationRunner::start(std::shared_ptr<Operation> operation) {
  // The running one has ended, and what it queued is starting this one (a listing's end opens
  // the archive asked for meanwhile): its end is handled now rather than after.
  if (busy_ && !next_ && current_ && !current_->running()) ended(current_.get());
  if (busy_ || !operation) return false;
  busy_ = true;
  emit busyChanged(true);
  launch(std::move(operation));
  return true;
}

bool OperationRunner::startNext(std::shared_ptr<Operation> operation) {
  if (!busy_) return start(std::move(operation));
  if (next_ || !operation) return false;
  next_ = std::move(operation);
  return true;
}

void OperationRunner::launch(std::shared_ptr<Operation> operation) {
  // Only an ended operation is let go here: every start waits for the end of the one before.
  current_ = std::move(operation);
  Operation* started = current_.get();
  // Through the main queue, after everything the operation queued there before it ended (its
  // sheet's hide, its alerts, its results): once the runner is idle, the operation is done.
  QObject::connect(
      started, &Operation::finished, this,
      [this, started] { MainQueue::instance().post(this, [this, started] { ended(started); }); },
      Qt::DirectConnection);
  started->start();
}

void OperationRunner::ended(Operation* operation) {
  // A late signal of an operation whose end cancelAndWait() has handled already.
  if (operation != current_.get() || !busy_ || operation->running()) return;
  // Kept alive while it is joined: a handler run inside this wait must not free it.
  const std::shared_ptr<Operation> keep = current_;
  keep->wait();
  if (next_) {
    launch(std::exchange(next_, nullptr));
  } else {
    busy_ = false;
    emit busyChanged(false);
  }
  // Once the runner has settled: what the result leads to (a close after encrypting, the next
  // start) finds it idle rather than inside this end.
  keep->concluded();
}

void OperationRunner::finish(const std::shared_ptr<Operation>& operation) {
  if (!operation) return;
  operation->wait();
  ended(operation.get());
}

void OperationRunner::cancel() {
  if (busy_ && current_) current_->cancel();
}

void OperationRunner::cancelAndWait() {
  next_.reset();
  while (busy_ && current_) {
    const std::shared_ptr<Operation> keep = current_;
    keep->cancel();
    keep->wait();
    ended(keep.get());
  }
}
