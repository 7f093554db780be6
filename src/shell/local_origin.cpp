/*
 * Serves the program's local origin from its asset table. is_local_address decides whether a URI
 * belongs to that origin. answer_local_request turns a URI into a path with request_path, which
 * strips the query, fragment, origin and one trailing slash and then percent-decodes. It turns
 * that path into a table key with asset_key, then turns the key into a response with fallbacks, a
 * CORS header and a Content-Type from content_type_for.
 */
#include "shell/local_origin.h"

#include <algorithm>
#include <optional>

#include "shell/content_type.h"
#include "support/text.h"

namespace velmora::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%": "%2F" becomes "/", while "%zz", or a "%4" at the end, is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return decode_utf8_lossy(bytes);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool is_local_address(std::string_view uri) {
  // Scheme and host compare without regard to ASCII case, as WebKit compares origins; anything
  // else after the host (a port, user info, a longer host name, a trailing dot, a backslash)
  // names another origin.
  if (uri.size() < kLocalOrigin.size() ||
      !equal_ignoring_ascii_case(uri.substr(0, kLocalOrigin.size()), kLocalOrigin)) {
    return false;
  }
  const std::string_view rest = uri.substr(kLocalOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string LocalResponse::content_type() const {
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") {
      return value;
    }
  }
  return {};
}

std::string request_path(std::string_view uri) {
  // Query and fragment are cut first, so a "/" or "://" inside them is never taken for part of the
  // address.
  uri = uri.substr(0, uri.find_first_of("?#"));
  // The origin is the scheme and the authority; the path begins at the first "/" after them.
  std::size_t start = 0;
  if (const std::size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
    if (start == std::string_view::npos) {
      start = uri.size();
    }
  }
  std::string_view path = uri.substr(start);
  // Only one trailing slash is dropped: "/docs/" becomes "/docs", and "/" becomes empty, which the
  // caller reads as the first page.
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  return percent_decode(path);
}

std::string asset_key(std::string_view asset_path) {
  std::string key;
  std::size_t begin = 0;
  // Splits on both "/" and "\" and drops empty segments, so "docs\guide//a.html" and
  // "docs/guide/a.html" give the same key "/docs/guide/a.html"; empty input gives "/".
  while (begin <= asset_path.size()) {
    std::size_t end = asset_path.find_first_of("/\\", begin);
    if (end == std::string_view::npos) {
      end = asset_path.size();
    }
    if (end > begin) {
      key += '/';
      key += asset_path.substr(begin, end - begin);
    }
    begin = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

LocalResponse answer_local_request(const AssetTable& assets, std::string_view uri,
                                   std::ostream& diagnostics) {
  const std::string path = request_path(uri);
  // Drops the path's leading slash; the asset path, not the key, later chooses the Content-Type.
  const std::string asset_path = path.empty() ? std::string("index.html") : path.substr(1);

  const std::string key = asset_key(asset_path);
  std::optional<std::string> content = assets.get(key);
  std::string found_key = key;
  if (!content) {
    // Logged on the first miss even when a fallback below then succeeds.
    diagnostics << "asset not found: " << key << '\n';
    // For "about" this tries "/about.html", then "/about/index.html", then the first page, so an
    // unknown path is answered with index.html rather than 404.
    for (std::string candidate : {asset_key(asset_path + ".html"),
                                  asset_key(asset_path + "/index.html"), asset_key("index.html")}) {
      content = assets.get(candidate);
      if (content) {
        found_key = std::move(candidate);
        break;
      }
    }
  }

  LocalResponse response;
  // Set on every response, the 404 included.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kLocalOrigin));
  if (!content) {
    // Only a table without the first page gets here.
    response.status = 404;
    response.reason = "Not Found";
    response.headers.emplace_back("Content-Type", "text/plain");
    return response;
  }
  // Tested on the key actually found, so "about" served from "/about.html" is decoded too.
  if (found_key.ends_with(".html")) {
    *content = decode_utf8_lossy(*content);
  }
  response.reason = "OK";
  // Uses the requested asset_path: "about" served from "/about.html" has no extension in the table
  // and, unless its content is sniffed, gets text/html.
  response.headers.emplace_back("Content-Type",
                                std::string(content_type_for(asset_path, *content)));
  response.body = std::move(*content);
  return response;
}

}  // namespace velmora::shell
