// Request URLs as the HTTP client checks, prints and compares them (libcurl's URL parser).
#pragma once

#include <string>
#include <string_view>

#include "http/error.h"
#include "support/expected.h"

namespace velmora::http {

struct Url {
  std::string text;    // as the client prints it
  std::string scheme;  // lowercase
  std::string host;    // lowercase
  long port = 0;       // the explicit port, else the scheme's default
  friend bool operator==(const Url&, const Url&) = default;
};

// An absolute http or https URL with a host, or the builder error that refuses it.
Expected<Url, HttpError> parse_request_url(std::string_view text);

// The target of a redirect, resolved against the URL that answered with it; on failure the cause.
Expected<Url, std::string> resolve_location(const Url& base, std::string_view location);

bool same_origin(const Url& a, const Url& b) noexcept;

}  // namespace velmora::http
