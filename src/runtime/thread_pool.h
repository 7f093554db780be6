// The async runtime's pool of worker threads; the threads start with the first posted work item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/executor.h"

namespace velmora::runtime {

class ThreadPool final : public Executor {
 public:
  // One worker per logical processor.
  static std::size_t default_worker_count() noexcept;

  explicit ThreadPool(std::size_t worker_count = default_worker_count());
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs what is still queued, then joins the workers.
  ~ThreadPool() override;

  void post(std::function<void()> work) override;

  std::size_t worker_count() const noexcept { return worker_count_; }
  bool started() const;

 private:
  void run_worker();

  const std::size_t worker_count_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace velmora::runtime
