/*
 * Decides whether a redirect answer is followed and what the next hop carries. The checks run in a
 * fixed order: the location must resolve, https must not drop to http, a body must not go to
 * another origin, and the hop limit must not be passed. The first check that fails gives the
 * error.
 */
#include "http/redirect.h"

#include <utility>

#include "http/error.h"

namespace velmora::http {

bool is_followed_redirect(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Expected<Redirect, HttpError> follow_redirect(const Url& from, bool carries_body, long status,
                                              std::string_view location, int redirects) {
  auto target = resolve_location(from, location);
  if (!target) {
    // No target exists yet, so the error names the URL the answer came from.
    return unexpected(redirect_error(from.text, target.error()));
  }
  // What the request carries stays encrypted, and its body stays with its origin.
  if (from.scheme == "https" && target->scheme == "http") {
    return unexpected(redirect_error(target->text, kDowngradeRefused));
  }
  // A POST with a body answered by 303 goes on without the body, so it may cross origins. The same
  // POST answered by 307 toward another origin is refused.
  const bool keeps_body = carries_body && (status == 307 || status == 308);
  const bool same = same_origin(from, *target);
  if (keeps_body && !same) {
    return unexpected(redirect_error(target->text, kBodyLeavesOrigin));
  }
  // `redirects` counts the hops already made, so the call with 10 already made fails. Because this
  // check comes last, a downgrade on that hop is reported as a downgrade instead.
  if (redirects >= kMaxRedirects) {
    return unexpected(redirect_error(target->text, kTooManyRedirects, Failure::kTooManyRedirects));
  }
  // keeps_headers is true exactly when the target has the same origin.
  return Redirect{std::move(*target), keeps_body, same};
}

}  // namespace velmora::http
