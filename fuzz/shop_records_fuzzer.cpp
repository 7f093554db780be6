// Any bytes through the readers of the shop's answers and, once parsed, the basket lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/records.h"
#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)velmora::http::deserialize_login_response(body);
  (void)velmora::http::deserialize_login_two_factor_response(body);
  const auto products = velmora::http::deserialize_products(body);
  if (products) {
    // Every product that reads is written back; only a crash counts.
    for (const auto& product : *products) {
      (void)velmora::http::serialize_product(product);
    }
  }
  // The body is also read as generic JSON on its own, so basket lines are reached only when it is
  // an array, whatever the typed readers made of it.
  const auto value = velmora::json::parse(body);
  if (value && value->is_array()) {
    (void)velmora::http::deserialize_basket_items(value->as_array());
  }
  return 0;
}
