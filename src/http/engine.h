// Internal: the transfer threads of the HTTP client. An engine owns a libcurl multi handle and the
// one thread that drives it; a request runs on it through all of its redirects, and the task that
// sent it waits on the request's transfer for the head and then for the body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/curl_handle.h"
#include "http/error.h"
#include "http/redirect.h"
#include "http/request.h"
#include "http/trust_store.h"
#include "http/url.h"
#include "runtime/task.h"
#include "support/expected.h"
#include "support/unique_fd.h"

namespace velmora::http::detail {

class Engine;

struct Head {
  int status = 0;
  std::string url;
  std::vector<Header> headers;
};

// What the waiting task and the transfer thread share about one request.
class Transfer {
 public:
  Transfer(std::uint64_t id, std::weak_ptr<Engine> engine) : id_(id), engine_(std::move(engine)) {}

  std::uint64_t id() const noexcept { return id_; }
  void mark_finished() noexcept { finished_.store(true, std::memory_order_release); }
  // Ends the transfer if it is still running; nobody will read its body.
  void abandon();

  runtime::Completion<Expected<Head, HttpError>> head;
  runtime::Completion<Expected<std::string, HttpError>> body;

 private:
  const std::uint64_t id_;
  const std::weak_ptr<Engine> engine_;
  std::atomic<bool> finished_{false};
};

// Other threads talk to an engine only through its inbox.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // `total_timeout` is the client's, for a request that sets none of its own.
  Engine(std::chrono::milliseconds total_timeout, std::shared_ptr<TrustStore> trust)
      : total_timeout_(total_timeout), trust_(std::move(trust)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { shutdown(); }

  // Each engine's share of the client's connections.
  Expected<void> start(long max_host_connections, long max_connections);
  std::shared_ptr<Transfer> submit(Url url, Request request, UniqueFd body_file);
  void cancel(std::uint64_t id);
  void shutdown();
  // Requests submitted and not yet retired.
  std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  // One request on the transfer thread, through all of its redirects.
  struct Active {
    std::shared_ptr<Transfer> transfer;
    Clock::time_point deadline;  // the largest time point when there is no total limit
    Url url;                     // of the hop under way
    bool post = true;
    std::string accept;
    std::string body;
    std::size_t body_sent = 0;    // of `body`, handed to libcurl in the hop under way
    std::vector<Header> headers;  // the request's own; left out after a change of origin
    TransferSettings settings;
    UniqueFd body_file;  // where the final answer's body goes, if not into `body_received`
    int redirects = 0;
    CurlHandle curl;
    bool in_multi = false;
    // The answer of the hop under way.
    std::vector<Header> received;
    std::optional<Redirect> next;      // where this answer redirects to
    std::optional<HttpError> failure;  // set by a callback that stopped the transfer
    bool head_delivered = false;
    std::string body_received;
    std::uint64_t body_bytes = 0;  // of the final answer, received so far
    bool counted = true;           // in load_
  };

  void run();
  // Moves the inbox over; false once the engine is stopping.
  bool take_inbox();
  void begin(std::unique_ptr<Active> active);
  void begin_hop(Active& active);
  Expected<void, std::string> configure(Active& active);
  void finished(Active& active, CURLcode result);
  void fail_transfer(Active& active, std::string_view cause, Failure failure = Failure::kOther);
  // Hands `error` to the body when the head has been delivered, else to the head.
  void fail_transfer(Active& active, HttpError error);
  void retire(std::uint64_t id);
  // Marks the transfer finished and takes it out of the load before the waiting task hears of
  // it, so that a request it sends next already finds this engine free.
  void settle(Active& active);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user);
  static int on_seek(void* user, curl_off_t offset, int origin);
  static CURLcode on_ssl_context(CURL* easy, void* ssl_context, void* user);

  const CurlGlobal global_;  // first in, last out
  MultiHandle multi_;
  const std::chrono::milliseconds total_timeout_;
  const std::shared_ptr<TrustStore> trust_;
  std::atomic<std::size_t> load_{0};

  std::mutex mutex_;
  std::vector<std::unique_ptr<Active>> incoming_;  // guarded by mutex_
  std::vector<std::uint64_t> cancelled_;           // guarded by mutex_
  bool stopping_ = false;                          // guarded by mutex_
  std::uint64_t next_id_ = 1;                      // guarded by mutex_
  std::thread thread_;

  std::map<std::uint64_t, std::unique_ptr<Active>> active_;  // transfer thread only
};

}  // namespace velmora::http::detail
