// Reading JSON text. Messages and positions follow one rule set throughout: a syntax error counts
// the offending byte as read; a wrongly typed scalar counts as read, a wrongly typed array or
// object does not; records report a missing field or a short array at their closing bracket.
#pragma once

#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::json {

// Arrays and objects nested deeper than this fail with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// Any JSON value; only JSON white space may stand around it. A repeated key keeps its last value.
Expected<Value, ReadError> parse(std::string_view text);

}  // namespace velmora::json
