// The head of an answer; its body is read on demand. Dropping a response whose body is still
// arriving ends that transfer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/error.h"
#include "http/headers.h"
#include "runtime/task.h"
#include "support/expected.h"

namespace velmora::http {

namespace detail {
class Transfer;
}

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
  runtime::Task<Expected<std::string, HttpError>> read_body();

 private:
  friend class Client;
  Response(int status, std::string url, std::vector<Header> headers,
           std::shared_ptr<detail::Transfer> transfer);

  int status_;
  std::string url_;
  std::vector<Header> headers_;
  std::shared_ptr<detail::Transfer> transfer_;
};

}  // namespace velmora::http
