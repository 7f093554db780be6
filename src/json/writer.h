// Compact JSON text: no white space; strings escape only the quotation mark, the reverse solidus
// and control characters; every other character, "/" and non-ASCII included, goes out unchanged.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace velmora::json {

std::string write(const Value& value);
void write_to(std::string& out, const Value& value);

// Appends `text` as a quoted JSON string.
void write_string(std::string& out, std::string_view text);

// The text of a floating-point number as the writer puts it: the shortest form that reads back
// as the same number, with ".0" on whole numbers and an exponent for very large or small ones.
std::string format_float(double number);

}  // namespace velmora::json
