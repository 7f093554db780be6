// A reply sink for tests: records the one reply of an invocation (or that it was dropped
// unanswered) and lets the test wait for it from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "contract/invocation.h"
#include "json/writer.h"

namespace velmora::app::testing {

// Each recorder owns one State, and every channel it hands out gets a Sink pointing at that same
// State, so the recorder and the sink share one reply slot after the invocation has taken the
// channel away.
class ReplyRecorder {
 public:
  // A channel whose reply lands here.
  contract::ReplyChannel channel() {
    return contract::ReplyChannel(std::make_unique<Sink>(state_));
  }

  // Builds an invocation whose reply comes back to this recorder; the arguments default to an
  // empty json::Value.
  contract::Invocation invocation(contract::SharedState& shared, std::string command,
                                  json::Value arguments = {}) {
    return contract::Invocation{std::move(command), std::move(arguments), shared, channel()};
  }

  // Waits until the reply arrived (or the invocation was dropped); generous on purpose.
  std::optional<contract::Reply> wait(
      std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(state_->mutex);
    // Returns as soon as either a reply or an abandon is recorded; once the limit passes it
    // returns whatever is in the slot, which is empty if nothing came.
    state_->changed.wait_for(lock, limit, [&] { return state_->reply || state_->abandoned; });
    return state_->reply;
  }

  std::optional<contract::Reply> reply() const {
    std::lock_guard lock(state_->mutex);
    return state_->reply;
  }
  bool abandoned() const {
    std::lock_guard lock(state_->mutex);
    return state_->abandoned;
  }
  int replies() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

 private:
  // count grows with each settle, so a test can tell one reply from a repeated one, while reply
  // keeps only the last settled value.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<contract::Reply> reply;
    bool abandoned = false;
    int count = 0;
  };

  class Sink final : public contract::ReplySink {
   public:
    explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void settle(contract::Reply reply) override {
      {
        std::lock_guard lock(state_->mutex);
        state_->reply = std::move(reply);
        ++state_->count;
      }
      // The lock is released before notifying, so a woken waiter can take it at once.
      state_->changed.notify_all();
    }
    void abandon() override {
      {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
      }
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  // Held through a shared_ptr, so the State lives as long as any Sink, even if a task keeps its
  // channel after the recorder is gone.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline contract::Reply resolved(json::Value value) {
  return contract::Reply{true, std::move(value)};
}
inline contract::Reply rejected(std::string text) {
  return contract::Reply{false, json::Value(std::move(text))};
}

inline std::string describe(const std::optional<contract::Reply>& reply) {
  if (!reply) {
    return "no reply";
  }
  // A missing reply reads "no reply"; otherwise the word is followed by the value written as JSON,
  // for readable failure messages.
  return (reply->resolved ? "resolved " : "rejected ") + json::write(reply->value);
}

}  // namespace velmora::app::testing
