// The local origin of the embedded pages: how the web view's requests to it are answered. Only
// the asset table is ever read; no part of a request reaches the file system.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace velmora::shell {

inline constexpr std::string_view kLocalScheme = "velmora";
inline constexpr std::string_view kLocalOrigin = "velmora://localhost";

// Whether `uri` is an address on the program's own origin: kLocalOrigin in any ASCII case (as
// WebKit finds two origins the same), with no port and no user info, followed by nothing, a path,
// a query or a fragment. The scheme handler,
// the bridge and the navigation policy all ask this one question.
bool is_local_address(std::string_view uri);

struct LocalResponse {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
  std::string content_type() const;
};

// Answers a request for `uri` (an address on the local origin). A path that is not in the table
// falls back to the path with ".html", then with "/index.html", then to "index.html"; the first
// miss writes one line to `diagnostics`.
LocalResponse answer_local_request(const AssetTable& assets, std::string_view uri,
                                   std::ostream& diagnostics);

// The steps before the lookup, apart for testing: the path of `uri` cut at "?" or "#", without
// its origin and one trailing "/", percent-decoded (invalid UTF-8 replaced).
std::string request_path(std::string_view uri);
// "/" and the components of `asset_path`, split at "/" and "\", empty ones dropped.
std::string asset_key(std::string_view asset_path);

}  // namespace velmora::shell
