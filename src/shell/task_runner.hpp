// The shell's asynchronous task runner: a small fixed pool of worker threads for the commands that
// block on the network or on files, so the window never waits for them. Workers start with the
// first task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvalen::shell {

class TaskRunner {
 public:
  explicit TaskRunner(std::size_t workers = 4) : worker_count_(workers) {}
  // Lets the workers finish every queued task, then joins them.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();
  std::size_t worker_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace korvalen::shell
