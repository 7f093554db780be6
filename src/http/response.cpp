/*
 * A Response holds the parsed head and a shared handle to the transfer still running. The handle
 * leaves the response either through read_body or through destruction, and in both cases the
 * transfer's abandon() is called once the response or the body wait is done with it.
 */
#include "http/response.h"

#include <utility>

#include "http/engine.h"

namespace velmora::http {
namespace {

// Takes the shared_ptr by value so the coroutine frame owns the handle. The guard calls abandon()
// when the frame ends, whether the body arrived or the task was destroyed before it finished.
runtime::Task<Expected<std::string, HttpError>> await_body(
    std::shared_ptr<detail::Transfer> transfer) {
  struct AbandonOnExit {
    detail::Transfer& transfer;
    ~AbandonOnExit() { transfer.abandon(); }
  } guard{*transfer};
  co_return co_await transfer->body;
}

}  // namespace

Response::Response(int status, std::string url, std::vector<Header> headers,
                   std::shared_ptr<detail::Transfer> transfer)
    : status_(status),
      url_(std::move(url)),
      headers_(std::move(headers)),
      transfer_(std::move(transfer)) {}

// transfer_ is null after read_body or after a move, so abandon() is then left to whoever holds
// the handle.
Response::~Response() {
  if (transfer_) {
    transfer_->abandon();
  }
}

std::vector<std::string_view> Response::header_values(std::string_view name) const {
  return http::header_values(headers_, name);
}

// Moving transfer_ out hands the duty to call abandon() to the returned task.
runtime::Task<Expected<std::string, HttpError>> Response::read_body() {
  return await_body(std::move(transfer_));
}

}  // namespace velmora::http
