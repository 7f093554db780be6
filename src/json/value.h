// A JSON value. Objects hold each key once, in ascending byte order of the keys, so every object
// the program builds is written with sorted members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };

class Value {
 public:
  Value() noexcept = default;
  // NOLINTBEGIN(google-explicit-constructor): a value is written as what it holds, in replies,
  // records and tests alike (Value::object({{"name", "x"}, {"count", 2}})).
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  // Integers keep their sign kind: non-negative ones are unsigned, negative ones signed.
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) noexcept;
  Value(std::uint64_t u) noexcept : data_(u) {}
  Value(std::uint32_t u) noexcept : data_(std::uint64_t{u}) {}
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}
  // NOLINTEND(google-explicit-constructor)

  // An object from key/value pairs; a repeated key keeps its last value.
  static Value object(std::initializer_list<std::pair<const std::string, Value>> members);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::kNull; }
  bool is_bool() const noexcept { return kind() == Kind::kBool; }
  bool is_number() const noexcept {
    return kind() == Kind::kUnsigned || kind() == Kind::kNegative || kind() == Kind::kFloat;
  }
  bool is_string() const noexcept { return kind() == Kind::kString; }
  bool is_array() const noexcept { return kind() == Kind::kArray; }
  bool is_object() const noexcept { return kind() == Kind::kObject; }

  // Accessors for a value of the matching kind (checked with assert).
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_negative() const;
  double as_float() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // The member of an object with that key, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

}  // namespace velmora::json
