/*
 * Helpers over plain vectors of Header: lookups compare names with ASCII-only case folding, and a
 * byte check screens values.
 */
#include "http/headers.h"

namespace velmora::http {

// Only the letters A to Z are folded. All other bytes, including those of multibyte UTF-8, must
// match exactly. Strings of different length return false before any byte is compared.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

// The returned pointer points into `fields` and is valid only while that vector is left unchanged.
const std::string* find_header(const std::vector<Header>& fields, std::string_view name) {
  for (const Header& header : fields) {
    if (equals_ignoring_case(header.name, name)) {
      return &header.value;
    }
  }
  return nullptr;
}

// The views borrow from the values in `fields` and are valid only while `fields` is left
// unchanged.
std::vector<std::string_view> header_values(const std::vector<Header>& fields,
                                            std::string_view name) {
  std::vector<std::string_view> values;
  for (const Header& header : fields) {
    if (equals_ignoring_case(header.name, name)) {
      values.emplace_back(header.value);
    }
  }
  return values;
}

// "a\tb" and an empty value pass, while "a\r\nb" fails on the carriage return. Bytes from 0x80 up
// are allowed.
bool is_valid_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::http
