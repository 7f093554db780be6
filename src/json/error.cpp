/*
 * Builds the texts of JSON reading and type errors. describe turns a Value into the found-value
 * half of a type error, passing floats to describe_float, which writes shortest round-trip digits
 * without an exponent, and strings to describe_string, which quotes the text and escapes controls
 * and invisible characters. invalid_type_message joins that description with the expected type,
 * and ReadError::text adds the line and column when a position is known.
 */
#include "json/error.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/text.h"

namespace velmora::json {
namespace {

// Characters that a debug-style string description writes as \u{…}, by the Unicode character
// data: what is not printable (controls, format characters, surrogates, private use, unassigned
// code points, line and paragraph separators, spaces other than U+0020), and the grapheme
// extenders, which would attach to the character before them.
bool is_escaped_in_description(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  switch (static_cast<UCharCategory>(u_charType(code_point))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// Decodes one UTF-8 sequence from its lead byte alone, without checking the continuation bytes,
// and advances i past it; e.g. C3 A9 gives length 2 and cp 0x03, then (0x03 << 6) | 0x29 = U+00E9.
char32_t decode_one(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int length = 1;
  char32_t cp = lead;
  if (lead >= 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  }
  for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

}  // namespace

std::string ReadError::text() const {
  if (!position) {
    return message;
  }
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

std::string describe_float(double number) {
  // Shortest round-trip digits, written out in full without an exponent.
  std::string out = std::signbit(number) ? "-" : "";
  number = std::fabs(number);
  if (number == 0) {
    return out + "0";
  }
  char buffer[64];
  // Scientific form puts exactly one digit before the point, so the exponent tells where the point
  // goes back: 123.45 is "1.2345e+02", digits "12345", point 3, giving "123.45".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int point = exponent + 1;  // digits before the decimal point
  const int length = static_cast<int>(digits.size());
  // E.g. 0.0015 is "1.5e-03": digits "15", point -2, so two zeros follow "0."; 1e21 takes the next
  // branch and becomes "1" followed by 21 zeros.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = decode_one(text, i);
    switch (c) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (is_escaped_in_description(c)) {
      std::string hex;
      for (char32_t rest = c; rest != 0; rest >>= 4) {
        hex.insert(hex.begin(), kHex[rest & 0xF]);
      }
      out += "\\u{" + hex + "}";
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::kUnsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Kind::kNegative:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case Kind::kFloat:
      return "floating point `" + describe_float(value.as_float()) + "`";
    case Kind::kString:
      return describe_string(value.as_string());
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "";
}

// E.g. the found "boolean `true`" and the expected "a string" give "invalid type: boolean `true`,
// expected a string".
std::string invalid_type_message(std::string_view found_description, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found_description;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_message(describe(found), expected);
}

}  // namespace velmora::json
