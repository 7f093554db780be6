// The rules of one redirect: where it leads, what goes along, and which ones are not followed.
#pragma once

#include <string_view>

#include "http/error.h"
#include "http/url.h"
#include "support/expected.h"

namespace velmora::http {

inline constexpr int kMaxRedirects = 10;

inline constexpr std::string_view kDowngradeRefused =
    "a redirect from https to http is not followed";
inline constexpr std::string_view kBodyLeavesOrigin =
    "a redirect that would carry the request body to another origin is not followed";

// 301, 302, 303, 307 and 308.
bool is_followed_redirect(long status) noexcept;

// The request that follows an answer.
struct Redirect {
  Url target;
  // 307 and 308 repeat the request with its body; the others go on as GET without one.
  bool keeps_body = false;
  // The request's own headers stay with their origin.
  bool keeps_headers = false;
};

// The hop after `from` answered with the followed redirect `status` and `location`, for a request
// with a body (`carries_body`) after `redirects` hops. Never from https to http, and never with
// the body to another origin; a redirect that is not followed is the redirect error.
Expected<Redirect, HttpError> follow_redirect(const Url& from, bool carries_body, long status,
                                              std::string_view location, int redirects);

}  // namespace velmora::http
