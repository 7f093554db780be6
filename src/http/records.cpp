/*
 * Describes the JSON shape of the shop's records and reads and writes them. Login and product
 * records use constant layouts that the generic record reader applies to the raw body text. Basket
 * items are read by hand from values that are already parsed, either in array form [id, amount] or
 * in object form with "id" and "amount". Their error texts follow the same wording pattern. The
 * writers build objects with the same member names the readers expect.
 */
#include "http/records.h"

#include <array>
#include <limits>
#include <utility>

#include "json/record.h"

namespace velmora::http {
namespace {

// Shortens the layout tables below.
template <class Record>
using Field = json::RecordField<Record>;

// Each entry maps a JSON member name to the record member it fills.
constexpr std::array kLoginResponseFields = {
    Field<LoginResponse>{"two_factor_active", &LoginResponse::two_factor_active},
    Field<LoginResponse>{"access_token", &LoginResponse::access_token},
    Field<LoginResponse>{"user_id", &LoginResponse::user_id},
};
// The count in the length text ("3 elements") must match the number of entries in the field table,
// so it has to change whenever a field is added or removed.
constexpr json::RecordLayout<LoginResponse> kLoginResponse{
    "struct LoginResponse", "struct LoginResponse with 3 elements", kLoginResponseFields};

constexpr std::array kLoginTwoFactorResponseFields = {
    Field<LoginTwoFactorResponse>{"access_token", &LoginTwoFactorResponse::access_token},
};
// One field, so the length text says "1 element".
constexpr json::RecordLayout<LoginTwoFactorResponse> kLoginTwoFactorResponse{
    "struct LoginTwoFactorResponse", "struct LoginTwoFactorResponse with 1 element",
    kLoginTwoFactorResponseFields};

// All three members are strings. Their order here is also the element order given for the array
// form.
constexpr std::array kProductFields = {
    Field<Product>{"id", &Product::id},
    Field<Product>{"ean", &Product::ean},
    Field<Product>{"title", &Product::title},
};
constexpr json::RecordLayout<Product> kProduct{"struct Product", "struct Product with 3 elements",
                                               kProductFields};

// kBasketItem is the expected type named when an element is neither an array nor an object.
// kBasketItemLength appears in the length errors.
constexpr std::string_view kBasketItem = "struct BasketItem";
constexpr std::string_view kBasketItemLength = "struct BasketItem with 2 elements";

// Only a JSON string is accepted. A numeric id gets the invalid-type error.
Expected<std::string, std::string> read_id(const json::Value& value) {
  if (!value.is_string()) {
    return unexpected(json::invalid_type(value, "a string"));
  }
  return value.as_string();
}

// kMax is widened to 64 bits so the comparison sees the full value. 4294967295 is accepted, while
// 4294967296 and any negative number get "invalid value: …, expected u32". Floats, strings and
// other kinds get the invalid-type error.
Expected<std::uint32_t, std::string> read_amount(const json::Value& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  switch (value.kind()) {
    case json::Kind::kUnsigned:
      if (value.as_unsigned() > kMax) {
        return unexpected("invalid value: " + json::describe(value) + ", expected u32");
      }
      return static_cast<std::uint32_t>(value.as_unsigned());
    case json::Kind::kNegative:
      return unexpected("invalid value: " + json::describe(value) + ", expected u32");
    default:
      return unexpected(json::invalid_type(value, "u32"));
  }
}

}  // namespace

Expected<LoginResponse, json::ReadError> deserialize_login_response(std::string_view body) {
  return json::read_record(body, kLoginResponse);
}

Expected<LoginTwoFactorResponse, json::ReadError> deserialize_login_two_factor_response(
    std::string_view body) {
  return json::read_record(body, kLoginTwoFactorResponse);
}

Expected<std::vector<Product>, json::ReadError> deserialize_products(std::string_view body) {
  return json::read_record_sequence(body, kProduct);
}

// The checks are interleaved with the reads, so the first problem met decides the error. [] gives
// "invalid length 0", ["x"] gives "invalid length 1", and [5] gives id's type error. Extra
// elements are only reported after the first two have read well, so ["x", 2, 3] gives "invalid
// length 3, expected fewer elements in array".
Expected<BasketItem, std::string> deserialize_basket_item_from_array(const json::Array& fields) {
  if (fields.empty()) {
    return unexpected("invalid length 0, expected " + std::string(kBasketItemLength));
  }
  auto id = read_id(fields[0]);
  if (!id) {
    return unexpected(std::move(id).error());
  }
  if (fields.size() == 1) {
    return unexpected("invalid length 1, expected " + std::string(kBasketItemLength));
  }
  auto amount = read_amount(fields[1]);
  if (!amount) {
    return unexpected(std::move(amount).error());
  }
  if (fields.size() > 2) {
    return unexpected("invalid length " + std::to_string(fields.size()) +
                      ", expected fewer elements in array");
  }
  return BasketItem{std::move(*id), *amount};
}

// Keys other than "amount" and "id" are ignored. A bad value returns its error at once. When both
// fields are absent, "missing field `id`" is the one reported.
Expected<BasketItem, std::string> deserialize_basket_item_from_object(const json::Object& members) {
  // Members are visited in ascending key order, so "amount" is read before "id".
  std::optional<std::string> id;
  std::optional<std::uint32_t> amount;
  for (const auto& [key, value] : members) {
    if (key == "amount") {
      auto read = read_amount(value);
      if (!read) {
        return unexpected(std::move(read).error());
      }
      amount = *read;
    } else if (key == "id") {
      auto read = read_id(value);
      if (!read) {
        return unexpected(std::move(read).error());
      }
      id = std::move(*read);
    }
  }
  if (!id) {
    return unexpected(std::string("missing field `id`"));
  }
  if (!amount) {
    return unexpected(std::string("missing field `amount`"));
  }
  return BasketItem{std::move(*id), *amount};
}

// Reading stops at the first bad element and returns its error without an index. An empty array
// gives an empty vector.
Expected<std::vector<BasketItem>, std::string> deserialize_basket_items(const json::Array& items) {
  std::vector<BasketItem> lines;
  lines.reserve(items.size());
  for (const json::Value& element : items) {
    // The element's kind picks the reader. A string, number or null gets an invalid-type error
    // that names the basket item.
    Expected<BasketItem, std::string> line =
        element.is_array()    ? deserialize_basket_item_from_array(element.as_array())
        : element.is_object() ? deserialize_basket_item_from_object(element.as_object())
                              : Expected<BasketItem, std::string>(
                                    unexpected(json::invalid_type(element, kBasketItem)));
    if (!line) {
      return unexpected(std::move(line).error());
    }
    lines.push_back(std::move(*line));
  }
  return lines;
}

// The three members are written under the same names the reader expects. The Object decides member
// order itself, so the order of these lines does not fix the output order.
json::Value serialize_product(const Product& product) {
  json::Object members;
  members.emplace("id", product.id);
  members.emplace("ean", product.ean);
  members.emplace("title", product.title);
  return json::Value(std::move(members));
}

// The amount is written as the unsigned number that read_amount accepts.
json::Value serialize_basket_item(const BasketItem& item) {
  json::Object members;
  members.emplace("id", item.id);
  members.emplace("amount", item.amount);
  return json::Value(std::move(members));
}

}  // namespace velmora::http
