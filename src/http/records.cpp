#include "http/records.h"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include "json/reader.h"

namespace velmora::http {
namespace {

using json::FieldKind;
using json::RecordField;
using json::RecordLayout;

constexpr std::array kLoginResponseFields = {
    RecordField{"two_factor_active", FieldKind::kBool},
    RecordField{"access_token", FieldKind::kOptionalString},
    RecordField{"user_id", FieldKind::kOptionalString},
};
constexpr RecordLayout kLoginResponse{"struct LoginResponse",
                                      "struct LoginResponse with 3 elements", kLoginResponseFields};

constexpr std::array kLoginTwoFactorResponseFields = {
    RecordField{"access_token", FieldKind::kString},
};
constexpr RecordLayout kLoginTwoFactorResponse{"struct LoginTwoFactorResponse",
                                               "struct LoginTwoFactorResponse with 1 element",
                                               kLoginTwoFactorResponseFields};

constexpr std::array kProductFields = {
    RecordField{"id", FieldKind::kString},
    RecordField{"ean", FieldKind::kString},
    RecordField{"title", FieldKind::kString},
};
constexpr RecordLayout kProduct{"struct Product", "struct Product with 3 elements", kProductFields};

constexpr std::string_view kBasketItem = "struct BasketItem";
constexpr std::string_view kBasketItemLength = "struct BasketItem with 2 elements";

std::string take_text(json::FieldValue& value) {
  return std::move(std::get<std::string>(value));
}

std::optional<std::string> take_optional_text(json::FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    return std::nullopt;
  }
  return take_text(value);
}

Product to_product(json::RecordValues& values) {
  return Product{take_text(values[0]), take_text(values[1]), take_text(values[2])};
}

Expected<std::string, std::string> read_id(const json::Value& value) {
  if (!value.is_string()) {
    return unexpected(json::invalid_type(value, "a string"));
  }
  return value.as_string();
}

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
  auto values = json::read_record(body, kLoginResponse);
  if (!values) {
    return unexpected(std::move(values).error());
  }
  return LoginResponse{std::get<bool>((*values)[0]), take_optional_text((*values)[1]),
                       take_optional_text((*values)[2])};
}

Expected<LoginTwoFactorResponse, json::ReadError> deserialize_login_two_factor_response(
    std::string_view body) {
  auto values = json::read_record(body, kLoginTwoFactorResponse);
  if (!values) {
    return unexpected(std::move(values).error());
  }
  return LoginTwoFactorResponse{take_text((*values)[0])};
}

Expected<std::vector<Product>, json::ReadError> deserialize_products(std::string_view body) {
  auto records = json::read_record_sequence(body, kProduct);
  if (!records) {
    return unexpected(std::move(records).error());
  }
  std::vector<Product> products;
  products.reserve(records->size());
  for (json::RecordValues& values : *records) {
    products.push_back(to_product(values));
  }
  return products;
}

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

Expected<std::vector<BasketItem>, std::string> deserialize_basket_items(const json::Array& items) {
  std::vector<BasketItem> lines;
  lines.reserve(items.size());
  for (const json::Value& element : items) {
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

json::Value serialize_product(const Product& product) {
  json::Object members;
  members.emplace("id", product.id);
  members.emplace("ean", product.ean);
  members.emplace("title", product.title);
  return json::Value(std::move(members));
}

json::Value serialize_basket_item(const BasketItem& item) {
  json::Object members;
  members.emplace("id", item.id);
  members.emplace("amount", item.amount);
  return json::Value(std::move(members));
}

}  // namespace velmora::http
