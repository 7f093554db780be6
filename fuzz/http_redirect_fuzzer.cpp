// Any bytes as a redirect: the first byte picks the status, whether the request carries a body
// and how many hops came before; then the URL that answered, a line break and the Location.
// A redirect that is followed leads to an http or https URL with a host, never from https to
// http, and carries a body only within its origin.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::http;
  if (size == 0) {
    return 0;
  }
  constexpr long kStatuses[] = {301, 302, 303, 307, 308};
  const long status = kStatuses[data[0] % 5];
  const bool carries_body = (data[0] & 0x08) != 0;
  const int redirects = (data[0] >> 4) % 12;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t end = input.find('\n');
  const std::string_view base_text = input.substr(0, end);
  const std::string_view location =
      end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

  auto base = parse_request_url(base_text);
  if (!base) {
    base = parse_request_url("https://shop.example:8443/api/v1/login/");
  }
  const auto resolved = resolve_location(*base, location);
  if (resolved &&
      (resolved->host.empty() || (resolved->scheme != "http" && resolved->scheme != "https"))) {
    std::abort();
  }
  const auto next = follow_redirect(*base, carries_body, status, location, redirects);
  if (!next) {
    if (next.error().causes().empty() ||
        !next.error().message().starts_with("error following redirect for url (")) {
      std::abort();
    }
    return 0;
  }
  const Url& target = next->target;
  if (!resolved || !(*resolved == target) || redirects >= kMaxRedirects ||
      (base->scheme == "https" && target.scheme != "https") ||
      (next->keeps_body && !same_origin(*base, target)) ||
      next->keeps_headers != same_origin(*base, target) || (next->keeps_body && !carries_body)) {
    std::abort();
  }
  return 0;
}
