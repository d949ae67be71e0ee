/*
 * Workers share one locked deque. submit appends a task and wakes one worker, run pops the front
 * task and runs it outside the lock, and stop drops what is queued and joins every worker.
 */
#include "writer7z/svenz_pool.h"

svenz_pool::svenz_pool(unsigned threads) {
  try {
    for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) workers_.emplace_back([this] { run(); });
  } catch (...) {
    // Joins the threads already started, because a joinable std::thread destroyed during the throw
    // would terminate the program.
    stop();
    throw;
  }
}

svenz_pool::~svenz_pool() { stop(); }

void svenz_pool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void svenz_pool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void svenz_pool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}
