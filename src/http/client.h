// The program's one HTTP client: HTTPS over libcurl's multi interface, shared by every task without
// a lock. A task that waits for an answer gives its worker back and is resumed on its own executor
// when the head (status and headers) or the body arrives.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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
  // One limit for the whole exchange: from the start of the request, across redirects, until
  // the body has been read.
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

// As a rule a POST of a JSON body: the client adds "content-type: application/json" to a POST
// and the "accept" header.
struct Request {
  std::string url;
  std::string json_body;
  std::vector<Header> headers;
  Method method = Method::kPost;
  std::string accept = "*/*";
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

  // Waits for the whole body; the request's time limit still runs. Call at most once.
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
  // 10). A request that cannot be built fails with a builder error and sends nothing.
  runtime::Task<Expected<Response>> send(Request request);

 private:
  explicit Client(std::vector<std::shared_ptr<detail::Engine>> engines);
  detail::Engine& pick_engine();

  std::vector<std::shared_ptr<detail::Engine>> engines_;
};

}  // namespace velmora::http
