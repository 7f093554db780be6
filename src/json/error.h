// Reading errors of the JSON module and the descriptions of values that name what was found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace velmora::json {

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// What went wrong while reading, and where, when the source was text.
struct ReadError {
  std::string message;
  std::optional<Position> position;

  // The message, followed for text by " at line {} column {}".
  std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// The found-value half of a type error: "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"a\"", "sequence", "map"; null is "null".
std::string describe(const Value& value);
std::string describe_float(double number);
std::string describe_string(std::string_view text);

// "invalid type: {found}, expected {expected}", or its null form.
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type_message(std::string_view found_description, std::string_view expected);

}  // namespace velmora::json
