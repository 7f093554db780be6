/*
 * Writes Values as compact JSON text: no white space, object members in the map's key order,
 * strings escaped, and integers in full. Floats are written from their shortest round-trip digits:
 * format_float gets the digits and the exponent from shortest_decimal and picks plain,
 * point-inside, leading-zero or exponent notation by where the decimal point falls. Non-finite
 * floats are written as null.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |number| and the decimal exponent of the
// last digit: number = digits × 10^exponent.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// to_chars without a precision gives the shortest digits that read back as the same double.
// Example: 1234.5 gives "1.2345e+03", so digits are "12345" and the exponent is 3 - 4 = -1,
// meaning 12345 × 10^-1.
Decimal shortest_decimal(double number) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number),
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // d[.ddd]e±XX
  const std::size_t e = text.find('e');
  Decimal decimal;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      decimal.digits += c;
    }
  }
  // atoi accepts the sign, so "+03" gives 3 and "-05" gives -5.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  decimal.exponent = exponent - static_cast<int>(decimal.digits.size() - 1);
  // Each dropped trailing zero raises the exponent by one, so the number keeps its value.
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') {
    decimal.digits.pop_back();
    ++decimal.exponent;
  }
  return decimal;
}

void write_number(std::string& out, std::uint64_t u) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, u);
  out.append(buffer, result.ptr);
}

void write_number(std::string& out, std::int64_t i) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string format_float(double number) {
  if (!std::isfinite(number)) {
    return "null";
  }
  // The sign comes from signbit so that -0.0 is written as "-0.0".
  std::string out = std::signbit(number) ? "-" : "";
  // Zero is handled here because shortest_decimal needs a non-zero number.
  if (number == 0) {
    return out + "0.0";
  }
  const Decimal d = shortest_decimal(number);
  const int length = static_cast<int>(d.digits.size());
  // For 1234.5, length is 5 and the exponent is -1, so point is 4.
  const int point = length + d.exponent;  // digits before the decimal point
  // A whole number with up to 16 integer digits is written in full: 100.0 has digits "1", exponent
  // 2 and point 3, giving "100.0". 1e16 has point 17 and goes to exponent form as "1e16".
  if (d.exponent >= 0 && point <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else {
    // For 1.5e-7: digits "15", exponent -8 and point -6, giving "1.5e-7"; the exponent has no plus
    // sign and no padding.
    out += d.digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that go out unchanged
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Every byte from 0x20 up passes through unchanged, including non-ASCII bytes, except the
    // quotation mark and the backslash; such bytes are copied in runs rather than one at a time.
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    // The run before the byte to escape is written out first, and the next run starts after that
    // byte.
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
  }
  // The run after the last escaped byte, or the whole text when there is none.
  out.append(text, plain, text.size() - plain);
  out += '"';
}

// Recurses once per level of nesting.
void write_to(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      break;
    case Kind::kUnsigned:
      write_number(out, value.as_unsigned());
      break;
    case Kind::kNegative:
      write_number(out, value.as_negative());
      break;
    case Kind::kFloat:
      out += format_float(value.as_float());
      break;
    case Kind::kString:
      write_string(out, value.as_string());
      break;
    case Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) {
          out += ',';
        }
        first = false;
        write_to(out, element);
      }
      out += ']';
      break;
    }
    case Kind::kObject: {
      out += '{';
      bool first = true;
      // Members come out in Object's ascending byte order of the keys.
      for (const auto& [key, member] : value.as_object()) {
        if (!first) {
          out += ',';
        }
        first = false;
        write_string(out, key);
        out += ':';
        write_to(out, member);
      }
      out += '}';
      break;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(out, value);
  return out;
}

}  // namespace velmora::json
