/*
 * A fixed-size pool of workers that share one mutex-guarded queue. The workers are created on the
 * first post. Destruction sets stopping_, wakes every worker and joins them, and workers leave
 * only once the queue is empty.
 */
#include "runtime/thread_pool.h"

#include <algorithm>

namespace velmora::runtime {

std::size_t ThreadPool::default_worker_count() noexcept {
  // hardware_concurrency() can report 0 when the count is unknown, so the max keeps at least one
  // worker.
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t worker_count)
    : worker_count_(std::max<std::size_t>(1, worker_count)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

bool ThreadPool::started() const {
  std::lock_guard lock(mutex_);
  return !workers_.empty();
}

void ThreadPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // The workers are created under the same lock that guards the queue, so two racing first posts
    // start only one set of threads.
    if (workers_.empty()) {
      workers_.reserve(worker_count_);
      for (std::size_t i = 0; i < worker_count_; ++i) {
        workers_.emplace_back([this] { run_worker(); });
      }
    }
  }
  wake_.notify_one();
}

void ThreadPool::run_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // A worker leaves only when it was woken by stopping_ and finds nothing queued, so items still
    // queued at destruction run before the join finishes.
    if (queue_.empty()) {
      return;  // stopping, and nothing left to run
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // The lock is dropped while the item runs, so other workers and post() can proceed and an item
    // that posts more work does not deadlock.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace velmora::runtime
