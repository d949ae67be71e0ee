/*
 * Runs posted closures one at a time on the GUI thread: post appends under the mutex and asks for
 * at most one queued runNext, and each runNext takes a single operation and then asks for the
 * next.
 */
#include "app/platform/MainQueue.h"

#include <QCoreApplication>

MainQueue& MainQueue::instance() {
  // Made on the first call and never destroyed.
  static MainQueue* queue = new MainQueue();
  return *queue;
}

// Moved to the GUI thread, so that the queued runNext runs there even when a worker posts.
MainQueue::MainQueue() { moveToThread(QCoreApplication::instance()->thread()); }

void MainQueue::post(QObject* context, std::function<void()> operation) {
  std::lock_guard lock(mutex_);
  operations_.emplace_back(context, std::move(operation));
  scheduleLocked();
}

void MainQueue::scheduleLocked() {
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(this, &MainQueue::runNext, Qt::QueuedConnection);
}

void MainQueue::runNext() {
  if (running_) {
    // Reached from a nested event loop of the running operation; its end picks this up.
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    return;
  }
  std::pair<QPointer<QObject>, std::function<void()>> next;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (operations_.empty()) return;
    next = std::move(operations_.front());
    operations_.pop_front();
  }
  if (next.first) {
    running_ = true;
    next.second();
    running_ = false;
  }
  std::lock_guard lock(mutex_);
  // One operation per event, so other GUI events are handled between operations.
  if (!operations_.empty()) scheduleLocked();
}
