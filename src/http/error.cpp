/*
 * Builds the client's HttpError values. Each factory pairs an ErrorKind and a Failure with an
 * Error whose message is put together from a fixed kind text, an optional " for url (…)" part from
 * for_url, and ": " plus the cause from with_cause. with_cause also stores the cause as the only
 * entry of the cause chain. status_error is the exception: it has no cause and instead names the
 * status and its reason phrase, which reason_phrase finds by scanning a static table.
 */
#include "http/error.h"

#include <string>

namespace velmora::http {
namespace {

// One table entry. The text views a string literal, so a phrase returned from the table stays
// valid for the whole program.
struct Phrase {
  int status;
  std::string_view text;
};

// Status codes appear once each and are searched front to back by reason_phrase. A code not listed
// here has an empty phrase.
constexpr Phrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Takes the message by value so it can be appended to and then moved into the Error. For example,
// ("builder error", "bad port") gives the message "builder error: bad port" and the causes {"bad
// port"}.
Error with_cause(std::string message, std::string_view cause) {
  message += ": ";
  message += cause;
  return Error(std::move(message), {std::string(cause)});
}

// The URL is inserted as given. For example, ("error sending request", "u") gives "error sending
// request for url (u)".
std::string for_url(std::string_view kind, std::string_view url) {
  std::string message(kind);
  message += " for url (";
  message += url;
  message += ")";
  return message;
}

}  // namespace

// A builder error always carries Failure::kOther, because nothing was sent that could have failed
// underneath.
HttpError builder_error(std::string_view cause) {
  return {ErrorKind::kBuilder, Failure::kOther, with_cause("builder error", cause)};
}

HttpError builder_error(std::string_view url, std::string_view cause) {
  return {ErrorKind::kBuilder, Failure::kOther, with_cause(for_url("builder error", url), cause)};
}

// The failure is only passed through; the message text is the same whatever its value.
HttpError sending_error(std::string_view url, std::string_view cause, Failure failure) {
  return {ErrorKind::kSending, failure, with_cause(for_url("error sending request", url), cause)};
}

HttpError redirect_error(std::string_view url, std::string_view cause, Failure failure) {
  return {ErrorKind::kRedirect, failure,
          with_cause(for_url("error following redirect", url), cause)};
}

// For 404 and URL "u" the message is "HTTP status client error (404 Not Found) for url (u)". A
// code missing from the table, such as 499, gets "<unknown status code>" in place of the phrase.
// The Error is built from the message alone.
HttpError status_error(int status, std::string_view url) {
  std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) {
    phrase = "<unknown status code>";
  }
  std::string kind = "HTTP status client error (" + std::to_string(status) + " ";
  kind += phrase;
  kind += ")";
  return {ErrorKind::kStatus, Failure::kOther, Error(for_url(kind, url))};
}

HttpError body_error(std::string_view cause, Failure failure) {
  return {ErrorKind::kBody, failure, with_cause("request or response body error", cause)};
}

HttpError decode_error(std::string_view cause) {
  return {ErrorKind::kDecode, Failure::kOther, with_cause("error decoding response body", cause)};
}

// Linear scan. The empty view it returns for an unknown code is what status_error tests with
// empty().
std::string_view reason_phrase(int status) noexcept {
  for (const Phrase& phrase : kReasonPhrases) {
    if (phrase.status == status) {
      return phrase.text;
    }
  }
  return {};
}

}  // namespace velmora::http
