// The program's one HTTP client: HTTPS over libcurl's multi interface, shared by every task without
// a lock. A task that waits for an answer gives its worker back and is resumed on its own executor
// when the head (status and headers) or the body arrives.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "http/error.h"
#include "http/headers.h"
#include "http/request.h"
#include "http/response.h"
#include "runtime/task.h"
#include "support/expected.h"

namespace velmora::http {

namespace detail {
class Engine;
}

struct ClientOptions {
  // One limit for the whole exchange of a request that sets none of its own: from the start of
  // the request, across redirects, until the body has been read.
  std::chrono::milliseconds total_timeout = std::chrono::seconds(10);
  // Trusted in addition to the system store; empty for the system store alone.
  std::filesystem::path extra_ca_file;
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
  runtime::Task<Expected<Response, HttpError>> send(Request request);

 private:
  explicit Client(std::vector<std::shared_ptr<detail::Engine>> engines);
  detail::Engine& pick_engine();

  std::vector<std::shared_ptr<detail::Engine>> engines_;
};

}  // namespace velmora::http
