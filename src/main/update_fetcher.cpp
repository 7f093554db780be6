/*
 * Sends a GET with the given Accept value through the shared client, then reads the whole body. A
 * failure in either step becomes the returned error. Any status, error codes included, comes back
 * with its body for the update check to judge.
 */
#include "main/update_fetcher.h"

namespace velmora::app {

runtime::Task<Expected<update::FetchedResponse>> HttpFetcher::get(std::string url,
                                                                  std::string accept) {
  http::Request request;
  request.url = std::move(url);
  request.method = http::Method::kGet;
  request.accept = std::move(accept);
  Expected<http::Response> response = co_await client_.send(std::move(request));
  if (!response) {
    co_return unexpected(std::move(response).error());
  }
  Expected<std::string> body = co_await response->read_body();
  if (!body) {
    co_return unexpected(std::move(body).error());
  }
  co_return update::FetchedResponse{response->status(), std::move(*body)};
}

}  // namespace velmora::app
