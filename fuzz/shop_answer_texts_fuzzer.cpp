// Any bytes through what the shop client reads from an answer besides its records: Set-Cookie
// values (one per line of the input), a 401 body, and the base URL trimming.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/shop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> values;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    values.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto sid = velmora::http::find_sid_cookie(values);
  if (sid && sid->size() > input.size()) {
    std::abort();  // the cookie value is a part of the input
  }
  (void)velmora::http::unauthorized_error_text(std::string(input));
  const std::string url = velmora::http::request_url(input, "/api/v1/login/");
  if (url.size() < 14 || url.size() > input.size() + 14) {
    std::abort();
  }
  return 0;
}
