#pragma once
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

// One first-in first-out queue of closures that run on the GUI thread, one at a time, in the
// order they were added. An operation that opens a nested event loop (a modal dialog) keeps
// the next one waiting until it has returned, so a sheet's show, updates and hide stay in order.
class MainQueue : public QObject {
  Q_OBJECT
 public:
  // The queue of the application; create it on the GUI thread before any worker starts.
  static MainQueue& instance();

  // Callable from any thread; returns at once. The operation is dropped when `context` has
  // been destroyed by the time its turn comes.
  void post(QObject* context, std::function<void()> operation);

 private:
  MainQueue();
  void runNext();
  void scheduleLocked();

  std::mutex mutex_;
  std::deque<std::pair<QPointer<QObject>, std::function<void()>>> operations_;
  bool scheduled_ = false;
  bool running_ = false;  // GUI thread only
};
