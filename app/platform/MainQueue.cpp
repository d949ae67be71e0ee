#include "app/platform/MainQueue.h"

#include <QCoreApplication>
#include <QTimer>

MainQueue& MainQueue::instance() {
  static MainQueue* queue = new MainQueue();
  return *queue;
}

MainQueue::MainQueue() { moveToThread(QCoreApplication::instance()->thread()); }

void MainQueue::post(std::function<void()> operation) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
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
  std::function<void()> operation;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (operations_.empty()) return;
    operation = std::move(operations_.front());
    operations_.pop_front();
  }
  running_ = true;
  operation();
  running_ = false;
  std::lock_guard lock(mutex_);
  if (!operations_.empty()) scheduleLocked();
}

void performAfterDelay(int milliseconds, std::function<void()> operation) {
  QObject* app = QCoreApplication::instance();
  QMetaObject::invokeMethod(
      app, [milliseconds, app, operation = std::move(operation)]() { QTimer::singleShot(milliseconds, app, operation); },
      Qt::QueuedConnection);
}
