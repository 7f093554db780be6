#include "json/lexer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "support/text.h"

namespace velmora::json {
namespace {

bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}

// The bytes that end a stretch of a string's characters taken as they stand.
bool ends_stretch(unsigned char c) noexcept {
  return c == '"' || c == '\\' || c < 0x20;
}

// The end of the stretch of a string's characters from `i`: the index of the next quotation mark,
// backslash or control character, or the end. `beyond_ascii` tells whether a byte before it is
// not ASCII. Eight bytes at a time: a term's high bit is set for a byte that is a quotation mark,
// a backslash or below 0x20, exactly so for the lowest such byte. Inlined, since most stretches
// are short enough that a call would cost as much as the scan.
[[gnu::always_inline]] inline std::size_t end_of_stretch(std::string_view text, std::size_t i,
                                                         bool& beyond_ascii) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::uint64_t seen = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (text.size() - i >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      const std::uint64_t ends = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                  ((word - kOnes * 0x20) & ~word)) &
                                 kHighs;
      if (ends != 0) {
        const auto taken = static_cast<unsigned>(std::countr_zero(ends)) / 8;
        seen |= word & ((std::uint64_t{1} << (taken * 8)) - 1);
        beyond_ascii = (seen & kHighs) != 0;
        return i + taken;
      }
      seen |= word;
      i += sizeof word;
    }
  }
  while (i < text.size() && !ends_stretch(static_cast<unsigned char>(text[i]))) {
    seen |= static_cast<unsigned char>(text[i]);
    ++i;
  }
  beyond_ascii = (seen & kHighs) != 0;
  return i;
}

Position position_of(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lines = static_cast<std::size_t>(
      std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return {1 + lines, index - line_start};
}

// The power of ten of the number's leading non-zero digit, plus one.
long decimal_magnitude(std::string_view text) {
  long exponent = 0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      digits.remove_prefix(1);
    }
    for (const char c : digits) {
      exponent = std::min<long>(exponent * 10 + (c - '0'), 1'000'000'000L);
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  const std::string_view mantissa = text.substr(0, e);
  long position = 0;  // digits before the point, counted from the first non-zero digit
  bool seen_point = false;
  bool seen_nonzero = false;
  for (const char c : mantissa) {
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') {
        seen_nonzero = true;
      }
      if (!seen_point && seen_nonzero) {
        ++position;
      } else if (seen_point && !seen_nonzero) {
        --position;
      }
    }
  }
  return position + exponent;
}

}  // namespace

void Lexer::fail_at(std::size_t index, std::string_view message) const {
  throw ReadFailure{ReadError{std::string(message), position_of(text_, index)}};
}

void Lexer::fail(std::string_view message) const {
  fail_at(index_, message);
}

void Lexer::fail_next(std::string_view message) const {
  fail_at(std::min(text_.size(), index_ + 1), message);
}

void Lexer::word(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ == text_.size()) {
      fail(message::kEofValue);
    }
    if (text_[index_++] != expected) {
      fail(message::kExpectedIdent);
    }
  }
}

void Lexer::finish() {
  if (skip_whitespace() != kEnd) {
    fail_next(message::kTrailingCharacters);
  }
}

// --- strings ------------------------------------------------------------------------------------

std::string_view Lexer::string(std::string& scratch) {
  return scan_string<Mode::kRead>(&scratch);
}

void Lexer::skip_string() {
  scan_string<Mode::kSkip>(nullptr);
}

// Escapes always stand for whole characters, so checking the stretches between them as UTF-8
// checks the whole string; as when the string is read, a fault is reported at its end.
template <Mode mode>
std::string_view Lexer::scan_string(std::string* scratch) {
  bool valid = true;
  bool decoded = false;
  for (;;) {
    const std::size_t start = index_;
    bool beyond_ascii = false;
    index_ = end_of_stretch(text_, index_, beyond_ascii);
    if (index_ == text_.size()) {
      fail(message::kEofString);
    }
    const std::string_view stretch = text_.substr(start, index_ - start);
    if (beyond_ascii) {
      valid = valid && is_valid_utf8(stretch);
    }
    const char c = text_[index_++];
    if (c == '"') {
      if (!valid) {
        fail(message::kInvalidCodePoint);
      }
      if constexpr (mode == Mode::kRead) {
        if (decoded) {
          scratch->append(stretch);
          return *scratch;
        }
      }
      return stretch;
    }
    if (c != '\\') {
      fail(message::kControlCharacter);
    }
    if constexpr (mode == Mode::kRead) {
      if (!decoded) {
        scratch->clear();
        decoded = true;
      }
      scratch->append(stretch);
    }
    escape<mode>(scratch);
  }
}

// After the backslash.
template <Mode mode>
void Lexer::escape(std::string* out) {
  if (index_ == text_.size()) {
    fail(message::kEofString);
  }
  char plain = 0;
  switch (text_[index_++]) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      fail(message::kInvalidEscape);
  }
  if (plain != 0) {
    if constexpr (mode == Mode::kRead) {
      *out += plain;
    }
    return;
  }
  const std::uint16_t first = hex_escape();
  if constexpr (mode == Mode::kRead) {
    if (first >= 0xDC00 && first <= 0xDFFF) {
      fail(message::kLoneSurrogate);
    }
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(*out, first);
      return;
    }
    for (const char expected : {'\\', 'u'}) {
      if (index_ == text_.size()) {
        fail(message::kEofString);
      }
      if (text_[index_++] != expected) {
        fail(message::kUnexpectedEndOfHexEscape);
      }
    }
    const std::uint16_t second = hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) {
      fail(message::kLoneSurrogate);
    }
    append_utf8(*out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                          (static_cast<char32_t>(second) - 0xDC00));
  }
}

// After \u: four hexadecimal digits.
std::uint16_t Lexer::hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    fail(message::kEofString);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[index_++];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) {
      fail(message::kInvalidEscape);
    }
    n = static_cast<std::uint16_t>((n << 4) + digit);
  }
  return n;
}

// --- numbers ------------------------------------------------------------------------------------

Number Lexer::number() {
  return convert_number(scan_number<Mode::kRead>());
}

void Lexer::skip_number() {
  scan_number<Mode::kSkip>();
}

// The number's text, sign included. Where the text ends inside a number, a skipped one is an
// invalid number rather than an end of text.
template <Mode mode>
std::string_view Lexer::scan_number() {
  constexpr std::string_view kEndInside =
      mode == Mode::kRead ? message::kEofValue : message::kInvalidNumber;
  const std::size_t start = index_;
  if (peek() == '-') {
    eat();
  }
  const int first = peek();
  if (first == kEnd) {
    fail(kEndInside);
  }
  eat();
  if (first == '0') {
    if (is_digit(peek())) {
      fail_next(message::kInvalidNumber);
    }
  } else if (is_digit(first)) {
    while (is_digit(peek())) {
      eat();
    }
  } else {
    fail(message::kInvalidNumber);
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) {
      fail_next(peek() == kEnd ? kEndInside : message::kInvalidNumber);
    }
    while (is_digit(peek())) {
      eat();
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') {
      eat();
    }
    const int digit = peek();
    if (digit == kEnd) {
      fail(kEndInside);
    }
    eat();
    if (!is_digit(digit)) {
      fail(message::kInvalidNumber);
    }
    while (is_digit(peek())) {
      eat();
    }
  }
  return text_.substr(start, index_ - start);
}

Number Lexer::convert_number(std::string_view text) const {
  const bool positive = text[0] != '-';
  if (text.find_first_of(".eE") == std::string_view::npos) {
    const std::string_view digits = positive ? text : text.substr(1);
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc()) {
      if (positive) {
        return magnitude;
      }
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        return static_cast<std::int64_t>(0 - magnitude);
      }
      // -0, and negative numbers beyond the signed range, are floating point.
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc()) {
    return value;
  }
  // Out of range: too large is an error, too small is zero.
  if (decimal_magnitude(text) > 0) {
    fail(message::kNumberOutOfRange);
  }
  return positive ? 0.0 : -0.0;
}

}  // namespace velmora::json
