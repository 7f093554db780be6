// An exclusive lock around a value that is poisoned for good when a holder leaves its critical
// section by an exception, so that later holders cannot see a half-changed value.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "support/expected.h"

namespace velmora {

inline constexpr std::string_view kPoisonedLockMessage = "tried to lock a poisonous Mutex";

struct LockPoisoned {};

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner),
          lock_(std::move(lock)),
          exceptions_at_entry_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock without a time limit; a poisoned lock is released again at once and
  // reported instead of the value.
  Expected<Guard, LockPoisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return unexpected(LockPoisoned{});
    }
    return Guard(*this, std::move(lock));
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velmora
