// The program's one HTTP client: HTTPS over libcurl's multi interface, shared by every task without
// a lock. A task that waits for an answer gives its worker back and is resumed on its own executor
// when the head (status and headers) or the body arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.h"
#include "support/expected.h"

namespace velmora::http {

namespace detail {
class Engine;
class Transfer;
}  // namespace detail

struct ClientOptions {
  // One limit for the whole exchange of a request that sets none of its own: from the start of
  // the request, across redirects, until the body has been read.
  std::chrono::milliseconds total_timeout = std::chrono::seconds(10);
  // Trusted in addition to the system store; empty for the system store alone.
  std::filesystem::path extra_ca_file;
};

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

enum class Method { kPost, kGet };

inline constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{32} << 20;

// How one request may run; the defaults are the shop's.
struct TransferSettings {
  // From the start of the request, across redirects, until the body has been read. Unset: the
  // client's (ClientOptions::total_timeout); zero: no total limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Fails the request once fewer than `stall_bytes_per_second` arrive for `stall_time`, and a
  // connection that takes longer than that; zero: no such limit.
  std::chrono::seconds stall_time{0};
  long stall_bytes_per_second = 1;
  // A longer answer body fails with the body error.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Where the final answer's body is written as it arrives: a new file, readable by the owner
  // alone, that is left as it is when the request fails. Empty: the body is kept in memory.
  std::filesystem::path body_file;
};

// As a rule a POST of a JSON body: the client adds "content-type: application/json" to a POST
// and the "accept" header. A body is sent once: it is never sent again on another connection.
struct Request {
  std::string url;
  std::string json_body;
  std::vector<Header> headers;
  Method method = Method::kPost;
  std::string accept = "*/*";
  TransferSettings settings{};
};

// The head of an answer; its body is read on demand. Dropping a response whose body is still
// arriving ends that transfer.
class Response {
 public:
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) = delete;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  int status() const noexcept { return status_; }
  // The URL of the answer, after any redirects.
  const std::string& url() const noexcept { return url_; }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  // The values of every header with that name (compared without regard to case), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;

  // Waits for the whole body; the request's time limit still runs. Call at most once. With a body
  // file the text is empty once the whole body is in the file.
  runtime::Task<Expected<std::string>> read_body();

 private:
  friend class Client;
  Response(int status, std::string url, std::vector<Header> headers,
           std::shared_ptr<detail::Transfer> transfer);

  int status_;
  std::string url_;
  std::vector<Header> headers_;
  std::shared_ptr<detail::Transfer> transfer_;
};

class Client {
 public:
  // Fails when libcurl cannot be set up or the extra CA file holds no readable certificate.
  static Expected<std::unique_ptr<Client>> create(const ClientOptions& options = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Fails every transfer still in flight (their tasks resume with an error) and closes the
  // connections.
  ~Client();

  // Sends the request and waits for the head of the final answer (redirects followed, at most
  // 10; never from https to http, never with the body to another origin). A request that cannot
  // be built fails with a builder error and sends nothing.
  runtime::Task<Expected<Response>> send(Request request);

 private:
  explicit Client(std::vector<std::shared_ptr<detail::Engine>> engines);
  detail::Engine& pick_engine();

  std::vector<std::shared_ptr<detail::Engine>> engines_;
};

}  // namespace velmora::http
