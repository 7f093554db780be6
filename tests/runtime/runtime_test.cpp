/*
 * Tests the coroutine runtime: Task coroutines chained with co_await and a ThreadPool whose
 * workers start on first use. block_on runs a task to its result from an outside thread, and spawn
 * starts one without waiting. A Completion carries a value delivered from another thread to an
 * awaiting task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <set>
#include <thread>

#include "runtime/task.h"
#include "runtime/thread_pool.h"

namespace velmora::runtime {
namespace {

Task<int> add(int a, int b) {
  co_return a + b;
}

// 1 + 2 gives 3, then 3 + 10 gives 13, the value the first test expects.
Task<int> nested() {
  const int first = co_await add(1, 2);
  const int second = co_await add(first, 10);
  co_return second;
}

TEST(RuntimeTest, PoolStartsOnFirstUse) {
  ThreadPool pool(2);
  EXPECT_FALSE(pool.started());
  EXPECT_EQ(block_on(pool, nested()), 13);
  EXPECT_TRUE(pool.started());
  EXPECT_EQ(pool.worker_count(), 2U);
}

TEST(RuntimeTest, DefaultIsOneWorkerPerProcessor) {
  // hardware_concurrency may return 0 when it is unknown, so the default never drops below one
  // worker.
  EXPECT_EQ(ThreadPool::default_worker_count(), std::max(1U, std::thread::hardware_concurrency()));
}

Task<int> await_completion(std::shared_ptr<Completion<int>> completion) {
  co_return co_await *completion;
}

TEST(RuntimeTest, WaitingTaskGivesItsWorkerBack) {
  // One worker, many tasks all waiting on I/O: they can only finish if waiting frees the worker.
  ThreadPool pool(1);
  constexpr int kTasks = 50;
  std::vector<std::shared_ptr<Completion<int>>> completions;
  std::atomic<int> sum{0};
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    completions.push_back(std::make_shared<Completion<int>>());
    // The values go in as parameters, not captures: the lambda is a temporary that is gone once
    // called, while a coroutine copies its parameters into its frame. The references stay valid
    // because the test waits on done.
    spawn(pool,
          [](std::shared_ptr<Completion<int>> c, std::atomic<int>& total,
             std::latch& finished) -> Task<void> {
            total += co_await await_completion(c);
            finished.count_down();
          }(completions.back(), sum, done));
  }
  std::thread io([&] {
    for (int i = 0; i < kTasks; ++i) {
      completions[static_cast<std::size_t>(i)]->complete(i);
    }
  });
  done.wait();
  io.join();
  // Task i adds i, so the sum is 0 + 1 + … + 49 = 1225.
  EXPECT_EQ(sum.load(), kTasks * (kTasks - 1) / 2);
}

TEST(RuntimeTest, CompletionDeliveredBeforeAwaitDoesNotSuspend) {
  ThreadPool pool(1);
  auto completion = std::make_shared<Completion<int>>();
  // The value is delivered before the task runs, so co_await finds it ready.
  completion->complete(7);
  EXPECT_EQ(block_on(pool, await_completion(completion)), 7);
}

TEST(RuntimeTest, ResumesOnAWorkerNotOnTheDeliveringThread) {
  ThreadPool pool(2);
  auto completion = std::make_shared<Completion<int>>();
  std::thread::id resumed_on;
  std::thread::id delivered_on;
  std::thread io([&] {
    // The delay lets the task reach its co_await and suspend first, so the value arrives through
    // the resume path.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delivered_on = std::this_thread::get_id();
    completion->complete(1);
  });
  block_on(pool, [](std::shared_ptr<Completion<int>> c, std::thread::id& where) -> Task<void> {
    co_await *c;
    where = std::this_thread::get_id();
  }(completion, resumed_on));
  io.join();
  EXPECT_NE(resumed_on, delivered_on);
  // Nor on the thread blocked in block_on, which only waits while the pool runs the task.
  EXPECT_NE(resumed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace velmora::runtime
