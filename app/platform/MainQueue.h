#pragma once
#include <QObject>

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

  // Callable from any thread; returns at once.
  void post(std::function<void()> operation);

 private:
  MainQueue();
  void runNext();
  void scheduleLocked();

  std::mutex mutex_;
  std::deque<std::function<void()>> operations_;
  bool scheduled_ = false;
  bool running_ = false;  // GUI thread only
};

// Runs `operation` on the GUI thread after `milliseconds`; callable from any thread.
void performAfterDelay(int milliseconds, std::function<void()> operation);
