/*
 * Turns request URLs and redirect targets into Url records through libcurl's URL handle, accepting
 * only http and https. Both entry points check the scheme on the raw text with scheme_of before
 * libcurl parses it; read_url then reads the normalized text, scheme, host and port back and
 * checks the scheme again. parse_request_url wraps each refusal in a builder error, while
 * resolve_location returns the bare cause text.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <memory>

#include "http/error.h"
#include "support/unique_handle.h"

namespace velmora::http {
namespace {

// Shared by the raw-text check and the check after parsing, so both report a refused scheme in the
// same words.
constexpr std::string_view kSchemeNotAllowed = "URL scheme is not allowed";

using UrlHandle = UniqueHandle<CURLU, curl_url_cleanup>;
using CurlString = UniqueHandle<char, curl_free>;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII only: bytes outside A–Z, including the UTF-8 bytes of a non-ASCII host, pass through
// unchanged.
std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The scheme of an absolute URL ("https" of "https://…"), or empty for a relative reference.
std::string scheme_of(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) {
    return {};
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      return lowercase(text.substr(0, i));
    }
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return {};
    }
  }
  return {};
}

bool is_allowed_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string parse_failure_text(CURLUcode code) {
  switch (code) {
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    default:
      return "invalid URL";
  }
}

// The libcurl string is taken into CurlString before the code is checked, so it is freed on every
// path.
Expected<std::string, CURLUcode> get_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, flags);
  CurlString owned(raw);
  if (code != CURLUE_OK) {
    return unexpected(code);
  }
  return std::string(owned.get());
}

Expected<Url, std::string> read_url(CURLU* handle) {
  auto text = get_part(handle, CURLUPART_URL);
  auto scheme = get_part(handle, CURLUPART_SCHEME);
  auto host = get_part(handle, CURLUPART_HOST);
  auto port = get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text || !scheme || !port) {
    return unexpected(std::string("invalid URL"));
  }
  if (!host || host->empty()) {
    return unexpected(std::string("empty host"));
  }
  Url url{std::move(*text), lowercase(*scheme), lowercase(*host), 0};
  if (!is_allowed_scheme(url.scheme)) {
    return unexpected(std::string(kSchemeNotAllowed));
  }
  url.port = std::stol(*port);
  return url;
}

}  // namespace

Expected<Url, HttpError> parse_request_url(std::string_view text) {
  const std::string scheme = scheme_of(text);
  if (scheme.empty()) {
    // A text with no scheme, such as "/api" or an empty one, is refused before libcurl sees it.
    return unexpected(builder_error("relative URL without a base"));
  }
  if (!is_allowed_scheme(scheme)) {
    return unexpected(builder_error(text, kSchemeNotAllowed));
  }
  UrlHandle handle(curl_url());
  if (!handle) {
    return unexpected(builder_error("out of memory"));
  }
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (code != CURLUE_OK) {
    return unexpected(builder_error(parse_failure_text(code)));
  }
  auto url = read_url(handle.get());
  if (!url) {
    return unexpected(builder_error(url.error()));
  }
  return std::move(*url);
}

Expected<Url, std::string> resolve_location(const Url& base, std::string_view location) {
  const std::string scheme = scheme_of(location);
  // An empty scheme means a relative reference, which is let through here; it takes the base's
  // scheme, which read_url checks again.
  if (!scheme.empty() && !is_allowed_scheme(scheme)) {
    return unexpected(std::string(kSchemeNotAllowed));
  }
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) {
    return unexpected(std::string("invalid URL"));
  }
  // A relative reference is resolved against the URL already in the handle.
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(), 0);
  if (code != CURLUE_OK) {
    return unexpected(parse_failure_text(code));
  }
  return read_url(handle.get());
}

bool same_origin(const Url& a, const Url& b) noexcept {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace velmora::http
