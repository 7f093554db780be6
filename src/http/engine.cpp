/*
 * Runs HTTP requests on one libcurl multi handle driven by a single thread. Callers on other
 * threads only submit, cancel or shut down, which queues work under the mutex and wakes
 * curl_multi_poll. The run loop takes that inbox, lets libcurl make progress and handles each
 * finished hop. A redirect starts the next hop on the same Active and easy handle. Otherwise the
 * head and body are completed on the Transfer and the Active is retired. The callbacks run inside
 * curl_multi_perform on that thread, so the state of each Active is touched only there. load_
 * counts each request from submit until settle, and pick_engine reads it.
 */
#include "http/engine.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "http/head.h"
#include "http/trust_store.h"

namespace velmora::http::detail {
namespace {

// Passed as CURLOPT_MAXAGE_CONN, so a connection that has been idle for longer is not reused.
constexpr long kIdleConnectionSeconds = 90;
constexpr std::string_view kClientClosed = "the HTTP client was closed";
constexpr std::string_view kOutOfMemory = "out of memory";
// Reported when libcurl ends with CURLE_SEND_FAIL_REWIND, after on_seek has refused to rewind a
// body that was already handed over.
constexpr std::string_view kNotSentAgain =
    "the connection closed before the answer arrived; the request is not sent again";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

std::string too_large(std::uint64_t max_body_bytes) {
  return "the answer is too large (more than " + std::to_string(max_body_bytes) + " bytes)";
}

}  // namespace

void Transfer::abandon() {
  // A finished transfer needs no cancel. The acquire load pairs with the release store in
  // mark_finished.
  if (finished_.load(std::memory_order_acquire)) {
    return;
  }
  // Only a live engine is asked. The id is then handled on its transfer thread.
  if (std::shared_ptr<Engine> engine = engine_.lock()) {
    engine->cancel(id_);
  }
}

Expected<void> Engine::start(long max_host_connections, long max_connections) {
  if (!global_.ok()) {
    return fail("libcurl could not be initialised");
  }
  // Must succeed before submit or cancel is called, since both wake the multi handle. The thread
  // is started last, so it only ever sees a fully configured handle.
  multi_.reset(curl_multi_init());
  if (!multi_) {
    return fail("libcurl could not create a transfer handle");
  }
  if (curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, max_host_connections) !=
          CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections) !=
          CURLM_OK ||
      curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, max_connections) != CURLM_OK) {
    return fail("libcurl could not limit its connections");
  }
  // The thread captures this, and the destructor joins it through shutdown before any member is
  // destroyed.
  thread_ = std::thread([this] { run(); });
  return {};
}

std::shared_ptr<Transfer> Engine::submit(Url url, Request request, UniqueFd body_file) {
  auto active = std::make_unique<Active>();
  const std::chrono::milliseconds limit = request.settings.total_timeout.value_or(total_timeout_);
  // A limit of zero or less means no deadline. For example, 0 ms gives time_point::max(), and
  // configure then sets no libcurl timeout.
  active->deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
  active->url = std::move(url);
  active->post = request.method == Method::kPost;
  active->accept = std::move(request.accept);
  active->body = std::move(request.json_body);
  active->headers = std::move(request.headers);
  active->settings = std::move(request.settings);
  active->body_file = std::move(body_file);
  // Counted before the lock is taken, so pick_engine sees the new load at once. The stopping path
  // below takes it back.
  load_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  // The id is drawn under the lock, so ids are unique per engine. The transfer keeps only a weak
  // reference to the engine.
  active->transfer = std::make_shared<Transfer>(next_id_++, weak_from_this());
  std::shared_ptr<Transfer> transfer = active->transfer;
  // After shutdown no thread would take the request, so it fails here at once with kClientClosed.
  if (stopping_) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    transfer->mark_finished();
    transfer->head.complete(
        unexpected(sending_error(active->url.text, kClientClosed, Failure::kClientClosed)));
    return transfer;
  }
  incoming_.push_back(std::move(active));
  // Interrupts curl_multi_poll in run, so the request starts without waiting out the one-second
  // poll.
  curl_multi_wakeup(multi_.get());
  return transfer;
}

void Engine::cancel(std::uint64_t id) {
  // Only queues the id. retire on the transfer thread does the work, because the handles are
  // touched only there.
  std::lock_guard lock(mutex_);
  // Once the engine is stopping, run fails every remaining transfer itself.
  if (stopping_) {
    return;
  }
  cancelled_.push_back(id);
  curl_multi_wakeup(multi_.get());
}

void Engine::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    // multi_ is null when start failed before creating it.
    if (multi_) {
      curl_multi_wakeup(multi_.get());
    }
  }
  // The join happens outside the lock because take_inbox needs the mutex to see stopping_.
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Engine::run() {
  pthread_setname_np(pthread_self(), "velmora-http");
  for (;;) {
    // The inbox is taken first, so new requests and cancels are handled before libcurl runs.
    if (!take_inbox()) {
      break;
    }
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      Active* active = nullptr;
      // CURLINFO_PRIVATE returns the Active that configure stored for this easy handle.
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &active);
      // finished either re-adds the handle for a redirect or retires the request.
      finished(*active, message->data.result);
    }
    // Returns early on socket activity, on libcurl's own timers and on a wake-up.
    curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
  }
  // When stopping, each request still under way fails with kClientClosed. retire removes its easy
  // handle from libcurl before the Active is destroyed.
  while (!active_.empty()) {
    const auto first = active_.begin();
    fail_transfer(*first->second, kClientClosed, Failure::kClientClosed);
    retire(first->first);
  }
}

bool Engine::take_inbox() {
  std::vector<std::unique_ptr<Active>> incoming;
  std::vector<std::uint64_t> cancelled;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    // The queues are swapped out under the lock, so libcurl work runs without holding it and
    // callers of submit are not blocked.
    incoming.swap(incoming_);
    cancelled.swap(cancelled_);
    stopping = stopping_;
  }
  for (std::unique_ptr<Active>& active : incoming) {
    if (stopping) {
      // Requests that arrive together with shutdown fail without ever entering active_.
      fail_transfer(*active, kClientClosed, Failure::kClientClosed);
    } else {
      begin(std::move(active));
    }
  }
  for (const std::uint64_t id : cancelled) {
    // retire ignores an id that has already completed.
    retire(id);
  }
  return !stopping;
}

void Engine::begin(std::unique_ptr<Active> active) {
  Active& hop = *active;
  // The Active is stored before begin_hop runs, because begin_hop may retire it at once.
  active_.emplace(hop.transfer->id(), std::move(active));
  begin_hop(hop);
}

// Runs for the first hop and again for each redirect, with the same Active and easy handle.
void Engine::begin_hop(Active& hop) {
  const std::uint64_t id = hop.transfer->id();
  // A redirect reached after the deadline fails here instead of starting another hop.
  if (Clock::now() >= hop.deadline) {
    fail_transfer(hop, kTimedOut, Failure::kTimedOut);
    retire(id);
    return;
  }
  // reset clears every option left by the previous hop, so configure starts from defaults.
  auto configured = hop.curl.reset() ? configure(hop) : unexpected(std::string(kOutOfMemory));
  if (!configured) {
    fail_transfer(hop, configured.error());
    retire(id);
    return;
  }
  if (curl_multi_add_handle(multi_.get(), hop.curl.get()) != CURLM_OK) {
    fail_transfer(hop, "the transfer could not be started");
    retire(id);
    return;
  }
  // Tells retire to take the handle out of the multi handle first.
  hop.in_multi = true;
}

Expected<void, std::string> Engine::configure(Active& active) {
  CURL* easy = active.curl.get();
  // An empty "Expect:" line stops libcurl from adding Expect: 100-continue to a POST.
  std::vector<std::string> lines = {"accept: " + active.accept, "Expect:"};
  if (active.post) {
    lines.emplace_back("content-type: application/json");
  }
  for (const Header& header : active.headers) {
    // "name:" alone would tell libcurl to drop the header; "name;" sends it empty.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!active.curl.set_header_lines(lines)) {
    return unexpected(std::string(kOutOfMemory));
  }

  long timeout_ms = 0;  // none
  // Each hop gets what is left of the whole deadline, at least 1 ms. With 2500 ms left after a
  // redirect, the next hop gets 2500. With 0.4 ms left it gets 1 rather than 0, which libcurl
  // would take as no limit.
  if (active.deadline != Clock::time_point::max()) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(active.deadline - Clock::now());
    timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  }

  CURLcode code = CURLE_OK;
  // The first failing setopt is kept and the later ones are skipped.
  auto set = [&code, easy](CURLoption option, auto value) {
    if (code == CURLE_OK) {
      code = curl_easy_setopt(easy, option, value);
    }
  };
  set(CURLOPT_URL, active.url.text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PRIVATE, static_cast<void*>(&active));
  set(CURLOPT_ERRORBUFFER, active.curl.error_buffer());
  set(CURLOPT_HEADERFUNCTION, &Engine::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&active));
  set(CURLOPT_WRITEFUNCTION, &Engine::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&active));
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  // The stall time's count is passed as seconds to both LOW_SPEED_TIME and CONNECTTIMEOUT. The
  // transfer aborts once it stays below the byte rate for that long.
  if (active.settings.stall_time.count() > 0) {
    const long stall_seconds = static_cast<long>(active.settings.stall_time.count());
    set(CURLOPT_LOW_SPEED_LIMIT, active.settings.stall_bytes_per_second);
    set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
    set(CURLOPT_CONNECTTIMEOUT, stall_seconds);
  }
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  // A proxy's answer to CONNECT is no head of ours.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl loads no store of its own; each connection gets the client's (on_ssl_context).
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &Engine::on_ssl_context);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
  if (active.post) {
    // Read through a callback that cannot rewind (on_seek), not from a buffer libcurl could send
    // twice.
    active.body_sent = 0;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(active.body.size()));
    set(CURLOPT_READFUNCTION, &Engine::on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&active));
    set(CURLOPT_SEEKFUNCTION, &Engine::on_seek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&active));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, active.curl.header_list());
  // begin_hop fails the transfer with libcurl's text for the first code that failed.
  if (code != CURLE_OK) {
    return unexpected(std::string(curl_easy_strerror(code)));
  }
  // Per-hop state is cleared, so a redirect starts with no leftover error text, head lines or
  // redirect target.
  active.curl.clear_error_text();
  active.received.clear();
  active.next.reset();
  return {};
}

// Runs once per hop on the transfer thread, after libcurl reports the hop done.
void Engine::finished(Active& active, CURLcode result) {
  const std::uint64_t id = active.transfer->id();
  // The handle leaves the multi handle first, so begin_hop can add it again for a redirect.
  curl_multi_remove_handle(multi_.get(), active.curl.get());
  active.in_multi = false;
  // A failure stored by a callback takes precedence over the result code, since that callback
  // stopped the transfer by returning 0.
  if (active.failure) {
    HttpError failure = std::move(*active.failure);
    active.failure.reset();
    fail_transfer(active, std::move(failure));
    retire(id);
    return;
  }
  if (result == CURLE_OK && active.next) {
    Redirect next = std::move(*active.next);
    active.next.reset();
    if (!next.keeps_body) {
      active.post = false;
      active.body.clear();
    }
    if (!next.keeps_headers) {
      active.headers.clear();  // the session cookie and the token stay with their origin
    }
    active.url = std::move(next.target);
    begin_hop(active);
    return;
  }
  if (result != CURLE_OK) {
    const char* error_text = active.curl.error_text();
    // The cause is chosen in order: a timeout, a body that could not be sent again, libcurl's own
    // error text, then the generic text for the code.
    std::string cause = result == CURLE_OPERATION_TIMEDOUT ? std::string(kTimedOut)
                        : result == CURLE_SEND_FAIL_REWIND ? std::string(kNotSentAgain)
                        : error_text[0] != '\0'            ? std::string(error_text)
                                                           : curl_easy_strerror(result);
    fail_transfer(active, cause, failure_of(result));
    retire(id);
    return;
  }
  // on_header normally delivers the head. This covers an answer for which it did not.
  if (!active.head_delivered) {
    long status = 0;
    curl_easy_getinfo(active.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    active.head_delivered = true;
    active.transfer->head.complete(
        Head{static_cast<int>(status), active.url.text, std::move(active.received)});
  }
  settle(active);
  active.transfer->body.complete(std::move(active.body_received));
  // Destroys the Active. The Transfer lives on with the waiting task.
  retire(id);
}

void Engine::fail_transfer(Active& active, std::string_view cause, Failure failure) {
  // The error kind depends on whether the task is already waiting on the body rather than the
  // head.
  fail_transfer(active, active.head_delivered ? body_error(cause, failure)
                                              : sending_error(active.url.text, cause, failure));
}

void Engine::fail_transfer(Active& active, HttpError error) {
  settle(active);
  if (active.head_delivered) {
    active.transfer->body.complete(unexpected(std::move(error)));
  } else {
    active.transfer->head.complete(unexpected(std::move(error)));
  }
}

void Engine::retire(std::uint64_t id) {
  // An unknown id, such as a cancel that arrives after the transfer completed, is ignored.
  const auto it = active_.find(id);
  if (it == active_.end()) {
    return;
  }
  Active& active = *it->second;
  // libcurl must drop the easy handle before the Active that owns it is destroyed.
  if (active.in_multi) {
    curl_multi_remove_handle(multi_.get(), active.curl.get());
  }
  settle(active);
  active_.erase(it);
}

void Engine::settle(Active& active) {
  active.transfer->mark_finished();
  // The flag keeps the decrement to one per request, however many paths reach settle.
  if (active.counted) {
    active.counted = false;
    load_.fetch_sub(1, std::memory_order_relaxed);
  }
}

// libcurl calls this for each header line of every hop. Returning anything other than length
// aborts the transfer.
std::size_t Engine::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  const std::size_t length = size * count;
  if (active.head_delivered) {
    return length;  // trailers
  }
  try {
    // Lines accumulate in received until read_head_line reports the end of the head.
    if (read_head_line(std::string_view(data, length), active.received) != HeadLine::kEnd) {
      return length;
    }
    long status = 0;
    curl_easy_getinfo(active.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      active.received.clear();  // informational; the real answer follows
      return length;
    }
    const std::string* location = find_header(active.received, "location");
    // Only a followed redirect status that has a location header becomes a new hop. Other answers
    // are delivered as the final head.
    if (is_followed_redirect(status) && location != nullptr) {
      auto next = follow_redirect(active.url, active.post, status, *location, active.redirects);
      if (!next) {
        // When follow_redirect refuses the hop, returning 0 stops the transfer and finished
        // reports the stored error.
        active.failure = std::move(next).error();
        return 0;
      }
      ++active.redirects;
      // on_body then skips this answer's body, and finished starts the next hop.
      active.next = std::move(*next);
      return length;
    }
    active.head_delivered = true;
    // The head is delivered before any body arrives, so the waiting task can resume early.
    active.transfer->head.complete(
        Head{static_cast<int>(status), active.url.text, std::move(active.received)});
    return length;
  } catch (const std::bad_alloc&) {
    active.failure = active.head_delivered ? body_error(kOutOfMemory)
                                           : sending_error(active.url.text, kOutOfMemory);
    return 0;
  }
}

std::size_t Engine::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  const std::size_t length = size * count;
  if (active.next) {
    return length;  // a redirect's own body
  }
  // Written as a subtraction so the sum cannot overflow, since body_bytes never exceeds the
  // maximum. For example, with a maximum of 1000 and 900 bytes received, a 200-byte chunk fails
  // because 200 > 100.
  if (length > active.settings.max_body_bytes - active.body_bytes) {
    active.failure = body_error(too_large(active.settings.max_body_bytes), Failure::kTooLarge);
    return 0;
  }
  active.body_bytes += length;
  if (active.body_file) {
    // Loops over short writes and retries after EINTR until the whole chunk is written.
    for (std::size_t written = 0; written < length;) {
      const ssize_t done = ::write(active.body_file.get(), data + written, length - written);
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done < 0) {
        const int error = errno;
        active.failure = body_error("cannot write the body to " +
                                    active.settings.body_file.string() + ": " + errno_text(error));
        return 0;
      }
      written += static_cast<std::size_t>(done);
    }
    return length;
  }
  try {
    active.body_received.append(data, length);
  } catch (const std::bad_alloc&) {
    active.failure = body_error(kOutOfMemory);
    return 0;
  }
  return length;
}

std::size_t Engine::on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  // Hands the JSON body over in pieces no larger than libcurl's buffer. Returning 0 once body_sent
  // reaches the body's size ends the upload.
  const std::size_t length = std::min(size * count, active.body.size() - active.body_sent);
  std::copy_n(active.body.data() + active.body_sent, length, buffer);
  active.body_sent += length;
  return length;
}

int Engine::on_seek(void* user, curl_off_t offset, int origin) {
  // libcurl rewinds to send the body again on a new connection when a kept-alive one closed after
  // the request went out. The server may have acted on it already, so it is not sent twice.
  const Active& active = *static_cast<const Active*>(user);
  // Only a rewind to the start before any byte was handed over is allowed. Any other rewind ends
  // with CURLE_SEND_FAIL_REWIND, which finished reports as kNotSentAgain.
  return origin == SEEK_SET && offset == 0 && active.body_sent == 0 ? CURL_SEEKFUNC_OK
                                                                    : CURL_SEEKFUNC_CANTSEEK;
}

CURLcode Engine::on_ssl_context(CURL* /*easy*/, void* ssl_context, void* user) {
  const Engine& engine = *static_cast<const Engine*>(user);
  // Each new TLS connection gets the engine's trust store. When that cannot be installed, the
  // connection fails as a bad CA file.
  return engine.trust_->use_in(ssl_context) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace velmora::http::detail
