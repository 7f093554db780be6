// The HTTP client's errors as the user reads them: the kind's text, then " for url (…)" where the
// error names a URL, then ": " and the cause, which is also the first entry of the cause chain.
// Beside the text an error carries its kind and what failed underneath, so that code can tell a
// time-out from a TLS failure without reading the text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace velmora::http {

inline constexpr std::string_view kTimedOut = "operation timed out";
inline constexpr std::string_view kTooManyRedirects = "too many redirects";

enum class ErrorKind {
  kBuilder,   // the request could not be built; nothing was sent
  kSending,   // no connection, a TLS failure, or the time limit ended before the answer's head
  kRedirect,  // a redirect that is not followed
  kStatus,    // status 400 to 499, 401 excepted
  kBody,      // the body could not be read to its end
  kDecode,    // the body was read but is not the JSON expected
};

// What failed underneath, where the client can tell it; otherwise the cause's text says it.
enum class Failure {
  kOther,
  kTimedOut,          // the request's time limit, or its limit on a stalled transfer
  kConnect,           // the host's name did not resolve, or it could not be reached
  kTls,               // the TLS handshake, or the check of the server's certificate
  kTooManyRedirects,  // the eleventh redirect of one request
  kTooLarge,          // an answer over its size limit
  kClientClosed,      // the client was closed while the request ran
};

class HttpError {
 public:
  HttpError(ErrorKind kind, Failure failure, Error error)
      : kind_(kind), failure_(failure), error_(std::move(error)) {}

  ErrorKind kind() const noexcept { return kind_; }
  Failure failure() const noexcept { return failure_; }
  const Error& error() const noexcept { return error_; }
  const std::string& message() const noexcept { return error_.message(); }
  const std::vector<std::string>& causes() const noexcept { return error_.causes(); }
  std::string rejection_text() const { return error_.rejection_text(); }

  // Where the kind does not matter an HTTP error is an error like any other, as the shop's
  // commands and the update check hand it on.
  operator Error() const& { return error_; }
  operator Error() && { return std::move(error_); }

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  ErrorKind kind_;
  Failure failure_;
  Error error_;
};

// The request could not be built; it names a URL only when the URL parsed.
HttpError builder_error(std::string_view cause);
HttpError builder_error(std::string_view url, std::string_view cause);
HttpError sending_error(std::string_view url, std::string_view cause,
                        Failure failure = Failure::kOther);
HttpError redirect_error(std::string_view url, std::string_view cause,
                         Failure failure = Failure::kOther);
// No cause.
HttpError status_error(int status, std::string_view url);
HttpError body_error(std::string_view cause, Failure failure = Failure::kOther);
// The cause is the JSON reader's message.
HttpError decode_error(std::string_view cause);

// The standard reason phrase of a status code, or empty for a code without one.
std::string_view reason_phrase(int status) noexcept;

}  // namespace velmora::http
