#include "http/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "http/error.h"
#include "http/head.h"
#include "http/redirect.h"
#include "http/url.h"
#include "support/unique_fd.h"

namespace velmora::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIdleConnectionSeconds = 90;
constexpr std::size_t kMaxEngines = 4;
// For the whole client, shared out among its engines. More requests at once wait for a
// connection, so that a burst cannot use up the process's file descriptors.
constexpr long kMaxConnectionsPerHost = 128;
constexpr long kMaxConnections = 256;
constexpr std::string_view kClientClosed = "the HTTP client was closed";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kNotSentAgain =
    "the connection closed before the answer arrived; the request is not sent again";

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

struct X509Deleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Handle = std::unique_ptr<X509, X509Deleter>;

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using X509StoreHandle = std::unique_ptr<X509_STORE, X509StoreDeleter>;

struct FileDeleter {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileDeleter>;

// libcurl's process-wide set-up, counted by libcurl itself.
class CurlGlobal {
 public:
  CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  ~CurlGlobal() {
    if (ok_) {
      curl_global_cleanup();
    }
  }
  bool ok() const noexcept { return ok_; }

 private:
  bool ok_;
};

Expected<std::vector<X509Handle>> read_certificates(const std::filesystem::path& path) {
  const std::string name = path.string();
  FileHandle file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    return fail("cannot open the CA file " + name);
  }
  std::vector<X509Handle> certificates;
  while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (certificates.empty()) {
    return fail("no certificate in the CA file " + name);
  }
  return certificates;
}

// The certificates every connection trusts: the system store where libcurl was built to find it,
// and the extra ones. Made once per client: parsing the system bundle costs OpenSSL 3 about a
// tenth of a second, too much to repeat for each transfer thread or connection.
Expected<std::shared_ptr<X509_STORE>> make_trust_store(const std::vector<X509Handle>& extra) {
  X509StoreHandle store(X509_STORE_new());
  EasyHandle probe(curl_easy_init());
  if (!store || !probe) {
    return fail("out of memory");
  }
  const char* bundle = nullptr;
  const char* folder = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  // A system without a store is not fatal here: its connections fail verification instead.
  if (bundle != nullptr) {
    X509_STORE_load_file(store.get(), bundle);
  }
  if (folder != nullptr) {
    X509_STORE_load_path(store.get(), folder);
  }
  for (const X509Handle& certificate : extra) {
    if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
      ERR_clear_error();
      return fail("the extra CA certificate could not be added");
    }
  }
  // OpenSSL fills a certificate's extension cache on its first use and reads it without a lock
  // afterwards. Filling it here, before any transfer thread exists, keeps those threads from
  // filling it while another one reads it.
  const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_check_purpose(certificate, -1, 0);
    }
  }
  ERR_clear_error();
  return std::shared_ptr<X509_STORE>(store.release(), X509StoreDeleter());
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

std::string too_large(std::uint64_t max_body_bytes) {
  return "the answer is too large (more than " + std::to_string(max_body_bytes) + " bytes)";
}

}  // namespace

namespace detail {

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

  runtime::Completion<Expected<Head>> head;
  runtime::Completion<Expected<std::string>> body;

 private:
  const std::uint64_t id_;
  const std::weak_ptr<Engine> engine_;
  std::atomic<bool> finished_{false};
};

// Owns the multi handle and the one thread that drives it. Other threads talk to it only
// through its inbox.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(std::chrono::milliseconds total_timeout, std::shared_ptr<X509_STORE> trust)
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
    EasyHandle easy;
    SlistHandle header_list;
    char error_text[CURL_ERROR_SIZE] = {};
    bool in_multi = false;
    // The answer of the hop under way.
    std::vector<Header> received;
    std::optional<Redirect> next;  // where this answer redirects to
    std::optional<Error> failure;  // set by a callback that stopped the transfer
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
  void fail_transfer(Active& active, std::string_view cause);
  // Hands `error` to the body when the head has been delivered, else to the head.
  void fail_transfer(Active& active, Error error);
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
  const std::shared_ptr<X509_STORE> trust_;
  std::atomic<std::size_t> load_{0};

  std::mutex mutex_;
  std::vector<std::unique_ptr<Active>> incoming_;  // guarded by mutex_
  std::vector<std::uint64_t> cancelled_;           // guarded by mutex_
  bool stopping_ = false;                          // guarded by mutex_
  std::uint64_t next_id_ = 1;                      // guarded by mutex_
  std::thread thread_;

  std::map<std::uint64_t, std::unique_ptr<Active>> active_;  // transfer thread only
};

void Transfer::abandon() {
  if (finished_.load(std::memory_order_acquire)) {
    return;
  }
  if (std::shared_ptr<Engine> engine = engine_.lock()) {
    engine->cancel(id_);
  }
}

Expected<void> Engine::start(long max_host_connections, long max_connections) {
  if (!global_.ok()) {
    return fail("libcurl could not be initialised");
  }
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
  thread_ = std::thread([this] { run(); });
  return {};
}

std::shared_ptr<Transfer> Engine::submit(Url url, Request request, UniqueFd body_file) {
  auto active = std::make_unique<Active>();
  const std::chrono::milliseconds limit = request.settings.total_timeout.value_or(total_timeout_);
  active->deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
  active->url = std::move(url);
  active->post = request.method == Method::kPost;
  active->accept = std::move(request.accept);
  active->body = std::move(request.json_body);
  active->headers = std::move(request.headers);
  active->settings = std::move(request.settings);
  active->body_file = std::move(body_file);
  load_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  active->transfer = std::make_shared<Transfer>(next_id_++, weak_from_this());
  std::shared_ptr<Transfer> transfer = active->transfer;
  if (stopping_) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    transfer->mark_finished();
    transfer->head.complete(unexpected(sending_error(active->url.text, kClientClosed)));
    return transfer;
  }
  incoming_.push_back(std::move(active));
  curl_multi_wakeup(multi_.get());
  return transfer;
}

void Engine::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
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
    if (multi_) {
      curl_multi_wakeup(multi_.get());
    }
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Engine::run() {
  pthread_setname_np(pthread_self(), "velmora-http");
  for (;;) {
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
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &active);
      finished(*active, message->data.result);
    }
    // Returns early on socket activity, on libcurl's own timers and on a wake-up.
    curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
  }
  while (!active_.empty()) {
    const auto first = active_.begin();
    fail_transfer(*first->second, kClientClosed);
    retire(first->first);
  }
}

bool Engine::take_inbox() {
  std::vector<std::unique_ptr<Active>> incoming;
  std::vector<std::uint64_t> cancelled;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    incoming.swap(incoming_);
    cancelled.swap(cancelled_);
    stopping = stopping_;
  }
  for (std::unique_ptr<Active>& active : incoming) {
    if (stopping) {
      fail_transfer(*active, kClientClosed);
    } else {
      begin(std::move(active));
    }
  }
  for (const std::uint64_t id : cancelled) {
    retire(id);
  }
  return !stopping;
}

void Engine::begin(std::unique_ptr<Active> active) {
  Active& hop = *active;
  active_.emplace(hop.transfer->id(), std::move(active));
  begin_hop(hop);
}

void Engine::begin_hop(Active& hop) {
  const std::uint64_t id = hop.transfer->id();
  if (Clock::now() >= hop.deadline) {
    fail_transfer(hop, kTimedOut);
    retire(id);
    return;
  }
  if (!hop.easy) {
    hop.easy.reset(curl_easy_init());
  } else {
    curl_easy_reset(hop.easy.get());
  }
  auto configured = hop.easy ? configure(hop) : unexpected(std::string("out of memory"));
  if (!configured) {
    fail_transfer(hop, configured.error());
    retire(id);
    return;
  }
  if (curl_multi_add_handle(multi_.get(), hop.easy.get()) != CURLM_OK) {
    fail_transfer(hop, "the transfer could not be started");
    retire(id);
    return;
  }
  hop.in_multi = true;
}

Expected<void, std::string> Engine::configure(Active& active) {
  CURL* easy = active.easy.get();
  SlistHandle list;
  auto add = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer != nullptr) {
      static_cast<void>(list.release());
      list.reset(longer);
    }
    return longer != nullptr;
  };
  bool ok = add("accept: " + active.accept) && add("Expect:");
  if (active.post) {
    ok = ok && add("content-type: application/json");
  }
  for (const Header& header : active.headers) {
    // "name:" alone would tell libcurl to drop the header; "name;" sends it empty.
    ok = ok && add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!ok) {
    return unexpected(std::string("out of memory"));
  }
  active.header_list = std::move(list);

  long timeout_ms = 0;  // none
  if (active.deadline != Clock::time_point::max()) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(active.deadline - Clock::now());
    timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  }

  CURLcode code = CURLE_OK;
  auto set = [&code, easy](CURLoption option, auto value) {
    if (code == CURLE_OK) {
      code = curl_easy_setopt(easy, option, value);
    }
  };
  set(CURLOPT_URL, active.url.text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PRIVATE, static_cast<void*>(&active));
  set(CURLOPT_ERRORBUFFER, active.error_text);
  set(CURLOPT_HEADERFUNCTION, &Engine::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&active));
  set(CURLOPT_WRITEFUNCTION, &Engine::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&active));
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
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
  set(CURLOPT_HTTPHEADER, active.header_list.get());
  if (code != CURLE_OK) {
    return unexpected(std::string(curl_easy_strerror(code)));
  }
  active.error_text[0] = '\0';
  active.received.clear();
  active.next.reset();
  return {};
}

void Engine::finished(Active& active, CURLcode result) {
  const std::uint64_t id = active.transfer->id();
  curl_multi_remove_handle(multi_.get(), active.easy.get());
  active.in_multi = false;
  if (active.failure) {
    Error failure = std::move(*active.failure);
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
    std::string cause = result == CURLE_OPERATION_TIMEDOUT ? std::string(kTimedOut)
                        : result == CURLE_SEND_FAIL_REWIND ? std::string(kNotSentAgain)
                        : active.error_text[0] != '\0'     ? std::string(active.error_text)
                                                           : curl_easy_strerror(result);
    fail_transfer(active, cause);
    retire(id);
    return;
  }
  if (!active.head_delivered) {
    long status = 0;
    curl_easy_getinfo(active.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    active.head_delivered = true;
    active.transfer->head.complete(
        detail::Head{static_cast<int>(status), active.url.text, std::move(active.received)});
  }
  settle(active);
  active.transfer->body.complete(std::move(active.body_received));
  retire(id);
}

void Engine::fail_transfer(Active& active, std::string_view cause) {
  fail_transfer(active,
                active.head_delivered ? body_error(cause) : sending_error(active.url.text, cause));
}

void Engine::fail_transfer(Active& active, Error error) {
  settle(active);
  if (active.head_delivered) {
    active.transfer->body.complete(unexpected(std::move(error)));
  } else {
    active.transfer->head.complete(unexpected(std::move(error)));
  }
}

void Engine::retire(std::uint64_t id) {
  const auto it = active_.find(id);
  if (it == active_.end()) {
    return;
  }
  Active& active = *it->second;
  if (active.in_multi) {
    curl_multi_remove_handle(multi_.get(), active.easy.get());
  }
  settle(active);
  active_.erase(it);
}

void Engine::settle(Active& active) {
  active.transfer->mark_finished();
  if (active.counted) {
    active.counted = false;
    load_.fetch_sub(1, std::memory_order_relaxed);
  }
}

std::size_t Engine::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  Active& active = *static_cast<Active*>(user);
  const std::size_t length = size * count;
  if (active.head_delivered) {
    return length;  // trailers
  }
  try {
    if (read_head_line(std::string_view(data, length), active.received) != HeadLine::kEnd) {
      return length;
    }
    long status = 0;
    curl_easy_getinfo(active.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      active.received.clear();  // informational; the real answer follows
      return length;
    }
    const std::string* location = find_header(active.received, "location");
    if (is_followed_redirect(status) && location != nullptr) {
      auto next = follow_redirect(active.url, active.post, status, *location, active.redirects);
      if (!next) {
        active.failure = std::move(next).error();
        return 0;
      }
      ++active.redirects;
      active.next = std::move(*next);
      return length;
    }
    active.head_delivered = true;
    active.transfer->head.complete(
        detail::Head{static_cast<int>(status), active.url.text, std::move(active.received)});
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
  if (length > active.settings.max_body_bytes - active.body_bytes) {
    active.failure = body_error(too_large(active.settings.max_body_bytes));
    return 0;
  }
  active.body_bytes += length;
  if (active.body_file) {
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
  const std::size_t length = std::min(size * count, active.body.size() - active.body_sent);
  std::copy_n(active.body.data() + active.body_sent, length, buffer);
  active.body_sent += length;
  return length;
}

int Engine::on_seek(void* user, curl_off_t offset, int origin) {
  // libcurl rewinds to send the body again on a new connection when a kept-alive one closed after
  // the request went out. The server may have acted on it already, so it is not sent twice.
  const Active& active = *static_cast<const Active*>(user);
  return origin == SEEK_SET && offset == 0 && active.body_sent == 0 ? CURL_SEEKFUNC_OK
                                                                    : CURL_SEEKFUNC_CANTSEEK;
}

CURLcode Engine::on_ssl_context(CURL* /*easy*/, void* ssl_context, void* user) {
  const Engine& engine = *static_cast<const Engine*>(user);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), engine.trust_.get());
  return CURLE_OK;
}

namespace {

runtime::Task<Expected<std::string>> await_body(std::shared_ptr<Transfer> transfer) {
  struct AbandonOnExit {
    Transfer& transfer;
    ~AbandonOnExit() { transfer.abandon(); }
  } guard{*transfer};
  co_return co_await transfer->body;
}

}  // namespace

}  // namespace detail

Response::Response(int status, std::string url, std::vector<Header> headers,
                   std::shared_ptr<detail::Transfer> transfer)
    : status_(status),
      url_(std::move(url)),
      headers_(std::move(headers)),
      transfer_(std::move(transfer)) {}

Response::~Response() {
  if (transfer_) {
    transfer_->abandon();
  }
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Header& header : headers_) {
    if (equals_ignoring_case(header.name, name)) {
      values.emplace_back(header.value);
    }
  }
  return values;
}

runtime::Task<Expected<std::string>> Response::read_body() {
  return detail::await_body(std::move(transfer_));
}

Expected<std::unique_ptr<Client>> Client::create(const ClientOptions& options) {
  std::vector<X509Handle> extra_cas;
  if (!options.extra_ca_file.empty()) {
    auto read = read_certificates(options.extra_ca_file);
    if (!read) {
      return unexpected(std::move(read).error());
    }
    extra_cas = std::move(*read);
  }
  const CurlGlobal global;  // libcurl's set-up must come before the first easy handle
  auto trust = make_trust_store(extra_cas);
  if (!trust) {
    return unexpected(std::move(trust).error());
  }
  // OpenSSL spends milliseconds of one thread on each new connection, so a burst of new
  // connections is spread over a few transfer threads instead of queueing on one.
  const std::size_t engine_count =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxEngines);
  std::vector<std::shared_ptr<detail::Engine>> engines;
  for (std::size_t i = 0; i < engine_count; ++i) {
    auto engine = std::make_shared<detail::Engine>(options.total_timeout, *trust);
    const auto share = [engine_count](long total) {
      return (total + static_cast<long>(engine_count) - 1) / static_cast<long>(engine_count);
    };
    auto started = engine->start(share(kMaxConnectionsPerHost), share(kMaxConnections));
    if (!started) {
      for (auto& running : engines) {
        running->shutdown();
      }
      return unexpected(std::move(started).error());
    }
    engines.push_back(std::move(engine));
  }
  return std::unique_ptr<Client>(new Client(std::move(engines)));
}

Client::Client(std::vector<std::shared_ptr<detail::Engine>> engines)
    : engines_(std::move(engines)) {}

Client::~Client() {
  for (auto& engine : engines_) {
    engine->shutdown();
  }
}

detail::Engine& Client::pick_engine() {
  // The least busy one, the first among equals: requests one after another all go to the first
  // engine and reuse its connection.
  detail::Engine* best = engines_.front().get();
  for (auto& engine : engines_) {
    if (engine->load() < best->load()) {
      best = engine.get();
    }
  }
  return *best;
}

runtime::Task<Expected<Response>> Client::send(Request request) {
  auto url = parse_request_url(request.url);
  if (!url) {
    co_return unexpected(std::move(url).error());
  }
  for (const Header& header : request.headers) {
    if (!is_valid_header_value(header.value)) {
      co_return unexpected(builder_error("failed to parse header value"));
    }
  }
  UniqueFd body_file;
  if (const std::filesystem::path& path = request.settings.body_file; !path.empty()) {
    body_file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR));
    if (!body_file) {
      const int error = errno;
      co_return unexpected(
          builder_error(url->text, "cannot create " + path.string() + ": " + errno_text(error)));
    }
  }
  std::shared_ptr<detail::Transfer> transfer =
      pick_engine().submit(std::move(*url), std::move(request), std::move(body_file));
  // From here on only the transfer is touched: the client may be gone when the head arrives.
  auto head = co_await transfer->head;
  if (!head) {
    co_return unexpected(std::move(head).error());
  }
  co_return Response(head->status, std::move(head->url), std::move(head->headers),
                     std::move(transfer));
}

}  // namespace velmora::http
