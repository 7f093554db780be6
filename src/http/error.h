// The HTTP client's errors as the user reads them: the kind's text, then " for url (…)" where the
// error names a URL, then ": " and the cause, which is also the first entry of the cause chain.
#pragma once

#include <string_view>

#include "support/error.h"

namespace velmora::http {

inline constexpr std::string_view kTimedOut = "operation timed out";
inline constexpr std::string_view kTooManyRedirects = "too many redirects";

// The request could not be built; it names a URL only when the URL parsed.
Error builder_error(std::string_view cause);
Error builder_error(std::string_view url, std::string_view cause);
// No connection, TLS failure, or the time limit ended before the answer's head arrived.
Error sending_error(std::string_view url, std::string_view cause);
Error redirect_error(std::string_view url, std::string_view cause);
// Status 400 to 499 (401 excepted); no cause.
Error status_error(int status, std::string_view url);
// The body could not be read to its end.
Error body_error(std::string_view cause);
// The body was read but is not the JSON expected; the cause is the JSON reader's message.
Error decode_error(std::string_view cause);

// The standard reason phrase of a status code, or empty for a code without one.
std::string_view reason_phrase(int status) noexcept;

}  // namespace velmora::http
