#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads taking tasks first come, first served. Going away drops the tasks not yet
// started and waits for the running ones; a task that must end early watches a flag of its own.
class svenz_pool {
 public:
  // Starts `threads` workers (at least one); throws std::system_error when a thread cannot start.
  explicit svenz_pool(unsigned threads);
  ~svenz_pool();
  svenz_pool(const svenz_pool&) = delete;
  svenz_pool& operator=(const svenz_pool&) = delete;

  void submit(std::function<void()> task);

 private:
  void run();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
