/*
 * Adapts the shared HTTP client to the update checker's fetch interface. request builds one GET
 * with a stall limit and a body cap. get reads the body into memory and returns it with the
 * status, while download points the body at a file and returns only the status.
 */
#include "app/update_fetcher.h"

#include <utility>

namespace velmora::app {

http::Request HttpFetcher::request(std::string url, std::string accept,
                                   std::uint64_t max_body_bytes) const {
  http::Request request;
  request.url = std::move(url);
  request.method = http::Method::kGet;
  request.accept = std::move(accept);
  request.settings.total_timeout = std::chrono::milliseconds::zero();
  request.settings.stall_time = stall_time_;
  request.settings.stall_bytes_per_second = 1;
  request.settings.max_body_bytes = max_body_bytes;
  return request;
}

runtime::Task<Expected<update::FetchedResponse>> HttpFetcher::get(std::string url,
                                                                  std::string accept,
                                                                  std::uint64_t max_body_bytes) {
  Expected<http::Response, http::HttpError> response =
      co_await client_.send(request(std::move(url), std::move(accept), max_body_bytes));
  if (!response) {
    co_return unexpected(std::move(response).error());
  }
  // Once the body has been read without error, the status is returned as is, whatever its value,
  // for the checker to judge.
  Expected<std::string, http::HttpError> body = co_await response->read_body();
  if (!body) {
    co_return unexpected(std::move(body).error());
  }
  co_return update::FetchedResponse{response->status(), std::move(*body)};
}

runtime::Task<Expected<long>> HttpFetcher::download(std::string url, std::string accept,
                                                    std::filesystem::path file,
                                                    std::uint64_t max_body_bytes) {
  http::Request to_file = request(std::move(url), std::move(accept), max_body_bytes);
  to_file.settings.body_file = std::move(file);
  Expected<http::Response, http::HttpError> response = co_await client_.send(std::move(to_file));
  if (!response) {
    co_return unexpected(std::move(response).error());
  }
  // read_body is still awaited for a file download, and its result is discarded; only its failure
  // changes the outcome.
  if (Expected<std::string, http::HttpError> body = co_await response->read_body(); !body) {
    co_return unexpected(std::move(body).error());
  }
  // status() is widened to long to match the download interface.
  co_return static_cast<long>(response->status());
}

}  // namespace velmora::app
