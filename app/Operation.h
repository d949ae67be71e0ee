#pragma once
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "app/platform/PerformAndWait.h"

// One piece of long work on a thread of its own. It owns that thread, its cancel flag and its
// progress throttle; the one way to wait for its end keeps the GUI thread's events flowing, and
// questions to the user come back as return values of ask().
class Operation : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<int64_t()>;
  explicit Operation(Clock clock);
  ~Operation() override;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Runs run() on the operation's thread. GUI thread, once.
  void start();
  // Any thread.
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  // For work that takes a stop flag of its own kind.
  const std::atomic<bool>& cancelFlag() const { return cancelled_; }
  // Started, and run() has not yet returned.
  bool running() const { return running_; }
  // Returns when run() has returned and the thread has ended. On the GUI thread the event loop
  // runs meanwhile, so that a worker waiting for an answer or a sheet can finish. Never called
  // from the operation's own thread.
  void wait();

  // Called by the runner on the GUI thread once the thread has ended and the runner has settled
  // (idle, or on to the next operation): where what the operation came to reaches the window.
  virtual void concluded() {}

  // Asks the user on the GUI thread while the worker waits, and returns the answer. On the GUI
  // thread it asks at once.
  template <class Question>
  std::invoke_result_t<Question> ask(Question&& question) {
    using Answer = std::invoke_result_t<Question>;
    if (isGuiThread()) return question();
    std::optional<Answer> answer;
    performOnMainAndWait([&] { answer.emplace(question()); });
    return std::move(*answer);
  }

  // True when at least `interval` milliseconds of the operation's clock have passed since it
  // last said so (its start counts as time 0).
  bool progressDue(int64_t interval);

 signals:
  // Emitted on the worker's thread right after run() has returned.
  void finished();

 protected:
  virtual void run() = 0;

  // Each most-derived destructor calls this first: run() must not outlive the object it runs in.
  void cancelAndWait();

  Clock clock_;

 private:
  int64_t _last_progress_update = 0;  // clock time of the last report shown
  std::thread thread_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> running_{false};
};

// An operation whose work is one function.
class TaskOperation : public Operation {
 public:
  TaskOperation(Clock clock, std::function<void()> body) : Operation(std::move(clock)), body_(std::move(body)) {}
  ~TaskOperation() override { cancelAndWait(); }

 protected:
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};
