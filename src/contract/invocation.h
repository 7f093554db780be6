// One call of a command by a page: its name, its arguments and the channel that answers it.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "contract/shared_state.h"
#include "json/value.h"
#include "json/writer.h"

namespace velmora::contract {

// What settles the page's promise: resolve with a JSON value, or reject with one (the program
// always rejects with a JSON string).
struct Reply {
  bool resolved = false;
  json::Value value;
  friend bool operator==(const Reply&, const Reply&) = default;
  // How GoogleTest shows a reply (it looks for this name): its outcome and the value's JSON text.
  friend void PrintTo(const Reply& reply, std::ostream* out) {
    *out << (reply.resolved ? "resolved " : "rejected ") << json::write(reply.value);
  }
};

// Delivers the reply of one call to its page. Implemented by the shell (and by tests). `settle` may
// be called from any thread; a reply made on a worker is handed to the main loop there.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void settle(Reply reply) = 0;
  // The call ends without a reply; only happens when the program ends first.
  virtual void abandon() {}
};

// Answers exactly once: `resolve` and `reject` consume the channel.
class ReplyChannel {
 public:
  explicit ReplyChannel(std::unique_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    if (sink_) {
      sink_->abandon();
    }
  }

  void resolve(json::Value value) && { settle(Reply{true, std::move(value)}); }
  void reject(std::string text) && { settle(Reply{false, json::Value(std::move(text))}); }

  bool answered() const noexcept { return sink_ == nullptr; }

 private:
  void settle(Reply reply) {
    std::unique_ptr<ReplySink> sink = std::move(sink_);
    sink->settle(std::move(reply));
  }

  std::unique_ptr<ReplySink> sink_;
};

struct Invocation {
  std::string command;
  json::Value arguments;
  std::reference_wrapper<SharedState> shared_state;
  ReplyChannel reply;
};

}  // namespace velmora::contract
