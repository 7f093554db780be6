/*
 * Holds the members of Value that are defined out of line: the signed-integer constructor, the
 * object builder, the accessors and member lookup. Kind is read from the variant's index, so the
 * order of the alternatives in data_ must match the order of Kind.
 */
#include "json/value.h"

#include <cassert>

namespace velmora::json {

Value::Value(std::int64_t i) noexcept {
  // Non-negative values are stored as unsigned, so Value(5) and Value(std::uint64_t{5}) hold the
  // same alternative and compare equal under the defaulted ==.
  if (i >= 0) {
    data_ = static_cast<std::uint64_t>(i);
  } else {
    data_ = i;
  }
}

Value Value::object(std::initializer_list<std::pair<const std::string, Value>> members) {
  Object object;
  for (const auto& [key, value] : members) {
    // A later pair replaces an earlier one: {{"a", 1}, {"a", 2}} gives a = 2. Pairs in an
    // initializer_list are const, so keys and values are copied.
    object.insert_or_assign(key, value);
  }
  return Value(std::move(object));
}

bool Value::as_bool() const {
  // The assert fires only when NDEBUG is not set; without it, std::get throws
  // std::bad_variant_access when the kind is wrong.
  assert(is_bool());
  return std::get<bool>(data_);
}
std::uint64_t Value::as_unsigned() const {
  assert(kind() == Kind::kUnsigned);
  return std::get<std::uint64_t>(data_);
}
std::int64_t Value::as_negative() const {
  assert(kind() == Kind::kNegative);
  return std::get<std::int64_t>(data_);
}
double Value::as_float() const {
  assert(kind() == Kind::kFloat);
  return std::get<double>(data_);
}
const std::string& Value::as_string() const {
  assert(is_string());
  return std::get<std::string>(data_);
}
const Array& Value::as_array() const {
  assert(is_array());
  return std::get<Array>(data_);
}
Array& Value::as_array() {
  assert(is_array());
  return std::get<Array>(data_);
}
const Object& Value::as_object() const {
  assert(is_object());
  return std::get<Object>(data_);
}
Object& Value::as_object() {
  assert(is_object());
  return std::get<Object>(data_);
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) {
    return nullptr;
  }
  const Object& object = std::get<Object>(data_);
  // The lookup takes the string_view directly, with no std::string built, because Object's
  // comparator is std::less<>.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

}  // namespace velmora::json
