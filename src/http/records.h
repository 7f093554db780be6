// The records the shop client exchanges with the shop and the checkout page, with their strict
// readers (object or array form) and their writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::http {

struct LoginResponse {
  bool two_factor_active = false;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

struct LoginTwoFactorResponse {
  std::string access_token;
  friend bool operator==(const LoginTwoFactorResponse&, const LoginTwoFactorResponse&) = default;
};

struct Product {
  std::string id;
  std::string ean;
  std::string title;
  friend bool operator==(const Product&, const Product&) = default;
};

struct BasketItem {
  std::string id;
  std::uint32_t amount = 0;
  friend bool operator==(const BasketItem&, const BasketItem&) = default;
};

// From an answer body; errors carry the position where reading stopped.
Expected<LoginResponse, json::ReadError> deserialize_login_response(std::string_view body);
Expected<LoginTwoFactorResponse, json::ReadError> deserialize_login_two_factor_response(
    std::string_view body);
Expected<std::vector<Product>, json::ReadError> deserialize_products(std::string_view body);

// From the already parsed `items` argument; errors carry no position.
Expected<std::vector<BasketItem>, std::string> deserialize_basket_items(const json::Array& items);
Expected<BasketItem, std::string> deserialize_basket_item_from_array(const json::Array& fields);
Expected<BasketItem, std::string> deserialize_basket_item_from_object(const json::Object& members);

json::Value serialize_product(const Product& product);
json::Value serialize_basket_item(const BasketItem& item);

}  // namespace velmora::http
