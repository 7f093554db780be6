// Reading JSON text. Messages and positions follow one rule set throughout: a syntax error counts
// the offending byte as read; a wrongly typed scalar counts as read, a wrongly typed array or
// object does not; records report a missing field or a short array at their closing bracket.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::json {

// Arrays and objects nested deeper than this fail with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// Any JSON value; only JSON white space may stand around it. A repeated key keeps its last value.
Expected<Value, ReadError> parse(std::string_view text);

// A record read from text is described by its fields, in declaration order.
enum class FieldKind {
  kString,          // a JSON string
  kOptionalString,  // a JSON string, or null for no value
  kBool,            // true or false
};

struct RecordField {
  std::string_view name;
  FieldKind kind;
};

struct RecordLayout {
  std::string_view expected;     // e.g. "struct Product"
  std::string_view length_text;  // e.g. "struct Product with 3 elements"
  std::span<const RecordField> fields;
};

// One field's value: absent (an optional field without a value), a text, or a boolean.
using FieldValue = std::variant<std::monostate, std::string, bool>;
using RecordValues = std::vector<FieldValue>;

// A whole text holding one record, in object form or array form.
Expected<RecordValues, ReadError> read_record(std::string_view text, const RecordLayout& layout);

// A whole text holding an array of records ("a sequence").
Expected<std::vector<RecordValues>, ReadError> read_record_sequence(std::string_view text,
                                                                    const RecordLayout& layout);

}  // namespace velmora::json
