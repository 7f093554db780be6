// Coroutine tasks for the async runtime. A Task is lazy: it starts when it is awaited or
// spawned, runs on the executor of the task that spawned it, and a task that waits for I/O
// (a Completion) gives its worker back until the I/O is done.
#pragma once

#include <coroutine>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/executor.h"

namespace velmora::runtime {

namespace detail {

struct PromiseBase {
  Executor* executor = nullptr;
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      std::coroutine_handle<> next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

// Where a task's promise keeps its result: a value, or nothing for Task<void>.
template <class T>
struct ResultSlot : PromiseBase {
  std::optional<T> result;
  template <class U>
  void return_value(U&& value) {
    result.emplace(std::forward<U>(value));
  }
};

template <>
struct ResultSlot<void> : PromiseBase {
  void return_void() noexcept {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::ResultSlot<T> {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) {
      handle_.destroy();
    }
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    handle_.promise().continuation = parent;
    handle_.promise().executor = parent.promise().executor;
    return handle_;
  }
  T await_resume() {
    promise_type& promise = handle_.promise();
    if (promise.exception) {
      std::rethrow_exception(promise.exception);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*promise.result);
    }
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// The root of a spawned task: owns itself and frees its frame when the task ends.
struct Detached {
  struct promise_type {
    Executor* executor = nullptr;
    Detached get_return_object() noexcept {
      return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // Tasks report failures as values; an exception escaping one is a programming error.
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

inline Detached detach(Task<void> task) {
  co_await std::move(task);
}

}  // namespace detail

// Starts `task` on `executor` and forgets it; nobody waits for it and nothing cancels it.
inline void spawn(Executor& executor, Task<void> task) {
  detail::Detached root = detail::detach(std::move(task));
  root.handle.promise().executor = &executor;
  executor.post([handle = root.handle] { handle.resume(); });
}

// Runs `task` on `executor` and blocks the calling thread until it ends. For tests, benchmarks
// and tools; the program itself never blocks on a task.
template <class T>
T block_on(Executor& executor, Task<T> task) {
  std::promise<T> done;
  std::future<T> result = done.get_future();
  auto run = [](Task<T> inner, std::promise<T>& out) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(inner);
      out.set_value();
    } else {
      out.set_value(co_await std::move(inner));
    }
  };
  spawn(executor, run(std::move(task), done));
  return result.get();
}

// A value that another thread delivers once and one task awaits once. The awaiting task is
// resumed on its own executor, never on the delivering thread.
template <class T>
class Completion {
 public:
  void complete(T value) {
    std::coroutine_handle<> waiter;
    Executor* executor = nullptr;
    {
      std::lock_guard lock(mutex_);
      value_.emplace(std::move(value));
      waiter = std::exchange(waiter_, {});
      executor = executor_;
    }
    if (waiter) {
      executor->post([waiter] { waiter.resume(); });
    }
  }

  class Awaiter {
   public:
    explicit Awaiter(Completion& owner) : owner_(owner) {}
    bool await_ready() const {
      std::lock_guard lock(owner_.mutex_);
      return owner_.value_.has_value();
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) {
      std::lock_guard lock(owner_.mutex_);
      if (owner_.value_.has_value()) {
        return false;
      }
      owner_.waiter_ = self;
      owner_.executor_ = self.promise().executor;
      return true;
    }
    T await_resume() {
      std::lock_guard lock(owner_.mutex_);
      return std::move(*owner_.value_);
    }

   private:
    Completion& owner_;
  };

  Awaiter operator co_await() { return Awaiter(*this); }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::coroutine_handle<> waiter_;
  Executor* executor_ = nullptr;
};

}  // namespace velmora::runtime
