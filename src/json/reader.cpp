#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "support/text.h"

namespace velmora::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Thrown inside this file only: a failure that already carries its position.
struct Positioned {
  ReadError error;
};
// Thrown inside this file only: a record-level failure that takes its position from the
// innermost value being read, once that value's closing bracket has been looked at.
struct Unpositioned {
  std::string message;
};

constexpr int kEnd = -1;

// A parsed number before it becomes a Value.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

Value to_value(const Number& number) {
  return std::visit([](auto n) { return Value(n); }, number);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // --- positions and errors -------------------------------------------------------------

  Position position_of(std::size_t index) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = static_cast<std::size_t>(
        std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return {1 + lines, index - line_start};
  }

  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const {
    throw Positioned{ReadError{std::string(message), position_of(index)}};
  }
  // The last byte taken is where the error stands.
  [[noreturn]] void error(std::string_view message) const { fail_at(index_, message); }
  // The next byte counts as taken.
  [[noreturn]] void peek_error(std::string_view message) const {
    fail_at(std::min(text_.size(), index_ + 1), message);
  }
  ReadError positioned(std::string message) const {
    return ReadError{std::move(message), position_of(index_)};
  }

  // --- bytes ------------------------------------------------------------------------------

  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : kEnd;
  }
  void eat() { ++index_; }
  int next() {
    const int c = peek();
    if (c != kEnd) {
      ++index_;
    }
    return c;
  }

  int skip_whitespace() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++index_;
    }
    return kEnd;
  }

  void end() {
    if (skip_whitespace() != kEnd) {
      peek_error(kTrailingCharacters);
    }
  }

  void parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c == kEnd) {
        error(kEofValue);
      }
      if (c != static_cast<unsigned char>(expected)) {
        error(kExpectedIdent);
      }
    }
  }

  // --- strings ----------------------------------------------------------------------------

  static bool is_escape_byte(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

  std::uint16_t decode_hex_escape() {
    if (index_ + 4 > text_.size()) {
      index_ = text_.size();
      error(kEofString);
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
        error(kInvalidEscape);
      }
      n = static_cast<std::uint16_t>((n << 4) + digit);
    }
    return n;
  }

  int peek_or_eof_in_string() const {
    const int c = peek();
    if (c == kEnd) {
      error(kEofString);
    }
    return c;
  }

  // After the backslash.
  void parse_escape(std::string& out) {
    const int c = next();
    switch (c) {
      case kEnd:
        error(kEofString);
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        error(kInvalidEscape);
    }
    const std::uint16_t first = decode_hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) {
      error(kLoneSurrogate);
    }
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return;
    }
    if (peek_or_eof_in_string() != '\\') {
      eat();
      error(kUnexpectedEndOfHexEscape);
    }
    eat();
    if (peek_or_eof_in_string() != 'u') {
      eat();
      error(kUnexpectedEndOfHexEscape);
    }
    eat();
    const std::uint16_t second = decode_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) {
      error(kLoneSurrogate);
    }
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                         (static_cast<char32_t>(second) - 0xDC00));
  }

  // After the opening quotation mark; leaves the reader after the closing one.
  std::string parse_string() {
    std::string out;
    std::size_t start = index_;
    for (;;) {
      while (index_ < text_.size() && !is_escape_byte(static_cast<unsigned char>(text_[index_]))) {
        ++index_;
      }
      if (index_ == text_.size()) {
        error(kEofString);
      }
      const char c = text_[index_];
      if (c == '"') {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        if (!is_valid_utf8(out)) {
          error(kInvalidCodePoint);
        }
        return out;
      }
      if (c == '\\') {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        parse_escape(out);
        start = index_;
      } else {
        ++index_;
        error(kControlCharacter);
      }
    }
  }

  // After the opening quotation mark. Escapes always stand for valid characters, so only the raw
  // stretches between them need the UTF-8 check, which (as when reading) is reported at the end.
  void ignore_string() {
    std::size_t segment = index_;
    bool valid = true;
    for (;;) {
      while (index_ < text_.size() && !is_escape_byte(static_cast<unsigned char>(text_[index_]))) {
        ++index_;
      }
      if (index_ == text_.size()) {
        error(kEofString);
      }
      const char c = text_[index_];
      if (c == '"') {
        valid = valid && is_valid_utf8(text_.substr(segment, index_ - segment));
        ++index_;
        if (!valid) {
          error(kInvalidCodePoint);
        }
        return;
      }
      if (c != '\\') {
        ++index_;
        error(kControlCharacter);
      }
      valid = valid && is_valid_utf8(text_.substr(segment, index_ - segment));
      ++index_;
      switch (next()) {
        case kEnd:
          error(kEofString);
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          decode_hex_escape();
          break;
        default:
          error(kInvalidEscape);
      }
      segment = index_;
    }
  }

  // --- numbers ----------------------------------------------------------------------------

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // Reads the rest of a number whose sign (if any) was eaten, starting at `start` (the sign).
  Number parse_number(bool positive, std::size_t start) {
    const int first = next();
    if (first == kEnd) {
      error(kEofValue);
    }
    bool is_float = false;
    if (first == '0') {
      if (is_digit(peek())) {
        peek_error(kInvalidNumber);
      }
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) {
        eat();
      }
    } else {
      error(kInvalidNumber);
    }
    if (peek() == '.') {
      is_float = true;
      eat();
      if (!is_digit(peek())) {
        peek_error(peek() == kEnd ? kEofValue : kInvalidNumber);
      }
      while (is_digit(peek())) {
        eat();
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      eat();
      if (peek() == '+' || peek() == '-') {
        eat();
      }
      const int digit = next();
      if (digit == kEnd) {
        error(kEofValue);
      }
      if (!is_digit(digit)) {
        error(kInvalidNumber);
      }
      while (is_digit(peek())) {
        eat();
      }
    }
    const std::string_view text = text_.substr(start, index_ - start);
    if (!is_float) {
      const std::string_view digits = positive ? text : text.substr(1);
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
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
    return to_double(text, positive);
  }

  double to_double(std::string_view text, bool positive) const {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) {
      return value;
    }
    // Out of range: too large is an error, too small is zero.
    if (decimal_magnitude(text) > 0) {
      error(kNumberOutOfRange);
    }
    return positive ? 0.0 : -0.0;
  }

  // The power of ten of the number's leading non-zero digit, plus one.
  static long decimal_magnitude(std::string_view text) {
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

  // Reads over a number, as a skipped value: checks the grammar only.
  void ignore_number() {
    const int first = next();
    if (first == '0') {
      if (is_digit(peek())) {
        peek_error(kInvalidNumber);
      }
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) {
        eat();
      }
    } else {
      error(kInvalidNumber);
    }
    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) {
        peek_error(kInvalidNumber);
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
      if (!is_digit(next())) {
        error(kInvalidNumber);
      }
      while (is_digit(peek())) {
        eat();
      }
    }
  }

  // --- nesting ----------------------------------------------------------------------------

  class DepthGuard {
   public:
    explicit DepthGuard(Reader& reader) : reader_(reader) {
      if (reader_.depth_ >= kMaxDepth) {
        reader_.peek_error(kRecursionLimit);
      }
      ++reader_.depth_;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() { --reader_.depth_; }

   private:
    Reader& reader_;
  };

  void end_seq() {
    switch (skip_whitespace()) {
      case ']':
        eat();
        return;
      case ',':
        eat();
        if (skip_whitespace() == ']') {
          peek_error(kTrailingComma);
        }
        peek_error(kTrailingCharacters);
      case kEnd:
        peek_error(kEofList);
      default:
        peek_error(kTrailingCharacters);
    }
  }

  void end_map() {
    switch (skip_whitespace()) {
      case '}':
        eat();
        return;
      case ',':
        peek_error(kTrailingComma);
      case kEnd:
        peek_error(kEofObject);
      default:
        peek_error(kTrailingCharacters);
    }
  }

  // Whether another element follows; eats the separating comma.
  bool has_next_element(bool& first) {
    const int c = skip_whitespace();
    if (c == kEnd) {
      peek_error(kEofList);
    }
    if (c == ']') {
      return false;
    }
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') {
      peek_error(kExpectedListCommaOrEnd);
    }
    eat();
    const int after = skip_whitespace();
    if (after == ']') {
      peek_error(kTrailingComma);
    }
    if (after == kEnd) {
      peek_error(kEofValue);
    }
    return true;
  }

  // Whether another member follows; eats the separating comma but not the key's quote.
  bool has_next_key(bool& first) {
    const int c = skip_whitespace();
    if (c == kEnd) {
      peek_error(kEofObject);
    }
    if (c == '}') {
      return false;
    }
    if (first) {
      first = false;
      if (c != '"') {
        peek_error(kKeyMustBeString);
      }
      return true;
    }
    if (c != ',') {
      peek_error(kExpectedObjectCommaOrEnd);
    }
    eat();
    const int after = skip_whitespace();
    if (after == '"') {
      return true;
    }
    if (after == '}') {
      peek_error(kTrailingComma);
    }
    if (after == kEnd) {
      peek_error(kEofValue);
    }
    peek_error(kKeyMustBeString);
  }

  std::string parse_key() {
    eat();
    return parse_string();
  }

  void parse_object_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
      eat();
      return;
    }
    if (c == kEnd) {
      peek_error(kEofObject);
    }
    peek_error(kExpectedColon);
  }

  // Runs `visit` on the contents of an array or object whose opening byte is next, then checks
  // its end. A record-level failure of `visit` takes its position after that check, so that a
  // missing field or a short array points at the closing bracket.
  template <class Visit>
  void visit_nested(bool is_array, Visit&& visit) {
    DepthGuard depth(*this);
    eat();
    try {
      visit();
    } catch (const Unpositioned& failure) {
      try {
        is_array ? end_seq() : end_map();
      } catch (const Positioned&) {
        // The record's own failure is the one reported.
      }
      throw Positioned{positioned(failure.message)};
    }
    is_array ? end_seq() : end_map();
  }

  // --- values -----------------------------------------------------------------------------

  Value parse_value() {
    const int c = skip_whitespace();
    switch (c) {
      case kEnd:
        peek_error(kEofValue);
      case 'n':
        eat();
        parse_ident("ull");
        return Value();
      case 't':
        eat();
        parse_ident("rue");
        return Value(true);
      case 'f':
        eat();
        parse_ident("alse");
        return Value(false);
      case '-': {
        const std::size_t start = index_;
        eat();
        return to_value(parse_number(false, start));
      }
      case '"':
        eat();
        return Value(parse_string());
      case '[': {
        Array array;
        visit_nested(true, [&] {
          bool first = true;
          while (has_next_element(first)) {
            array.push_back(parse_value());
          }
        });
        return Value(std::move(array));
      }
      case '{': {
        Object object;
        visit_nested(false, [&] {
          bool first = true;
          while (has_next_key(first)) {
            std::string key = parse_key();
            parse_object_colon();
            object.insert_or_assign(std::move(key), parse_value());
          }
        });
        return Value(std::move(object));
      }
      default:
        if (is_digit(c)) {
          return to_value(parse_number(true, index_));
        }
        peek_error(kExpectedValue);
    }
  }

  // Reads over one value of any kind without building it; nesting needs no recursion here.
  void ignore_value() {
    std::vector<char> open;  // the brackets of the arrays and objects we are inside
    for (;;) {
      // A value.
      const int c = skip_whitespace();
      bool opened = false;
      switch (c) {
        case kEnd:
          peek_error(kEofValue);
        case 'n':
          eat();
          parse_ident("ull");
          break;
        case 't':
          eat();
          parse_ident("rue");
          break;
        case 'f':
          eat();
          parse_ident("alse");
          break;
        case '-':
          eat();
          ignore_number();
          break;
        case '"':
          eat();
          ignore_string();
          break;
        case '[':
        case '{':
          eat();
          open.push_back(static_cast<char>(c));
          opened = true;
          break;
        default:
          if (!is_digit(c)) {
            peek_error(kExpectedValue);
          }
          ignore_number();
      }
      // What may follow it: a closing bracket, or a comma before the next element or member.
      bool accept_comma = !opened;
      for (;;) {
        if (open.empty()) {
          return;
        }
        const char frame = open.back();
        const int after = skip_whitespace();
        if (after == kEnd) {
          peek_error(frame == '[' ? kEofList : kEofObject);
        }
        if (after == ',' && accept_comma) {
          eat();
          break;
        }
        if ((after == ']' && frame == '[') || (after == '}' && frame == '{')) {
          eat();
          open.pop_back();
          accept_comma = true;
          continue;
        }
        if (accept_comma) {
          peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        break;
      }
      if (open.back() == '{') {
        const int key = skip_whitespace();
        if (key == kEnd) {
          peek_error(kEofObject);
        }
        if (key != '"') {
          peek_error(kKeyMustBeString);
        }
        eat();
        ignore_string();
        parse_object_colon();
      }
    }
  }

  // The found value of a type error, read over as the type error requires: a scalar is taken,
  // an array or object is not.
  [[noreturn]] void invalid_type(std::string_view expected) {
    const int c = peek();
    std::string found;
    switch (c) {
      case 'n':
        eat();
        parse_ident("ull");
        throw Positioned{positioned("invalid type: null, expected " + std::string(expected))};
      case 't':
        eat();
        parse_ident("rue");
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        parse_ident("alse");
        found = "boolean `false`";
        break;
      case '-': {
        const std::size_t start = index_;
        eat();
        found = describe(to_value(parse_number(false, start)));
        break;
      }
      case '"':
        eat();
        found = describe_string(parse_string());
        break;
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (!is_digit(c)) {
          peek_error(kExpectedValue);
        }
        found = describe(to_value(parse_number(true, index_)));
    }
    throw Positioned{positioned(invalid_type_message(found, expected))};
  }

  // --- records ----------------------------------------------------------------------------

  FieldValue parse_field(FieldKind kind) {
    const int c = skip_whitespace();
    if (kind == FieldKind::kOptionalString && c == 'n') {
      eat();
      parse_ident("ull");
      return std::monostate{};
    }
    if (c == kEnd) {
      peek_error(kEofValue);
    }
    if (kind == FieldKind::kBool) {
      if (c == 't') {
        eat();
        parse_ident("rue");
        return true;
      }
      if (c == 'f') {
        eat();
        parse_ident("alse");
        return false;
      }
      invalid_type("a boolean");
    }
    if (c == '"') {
      eat();
      return parse_string();
    }
    invalid_type("a string");
  }

  RecordValues parse_record(const RecordLayout& layout) {
    const int c = skip_whitespace();
    if (c == kEnd) {
      peek_error(kEofValue);
    }
    RecordValues values(layout.fields.size());
    if (c == '[') {
      visit_nested(true, [&] {
        bool first = true;
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
          if (!has_next_element(first)) {
            throw Unpositioned{"invalid length " + std::to_string(i) + ", expected " +
                               std::string(layout.length_text)};
          }
          values[i] = parse_field(layout.fields[i].kind);
        }
      });
      return values;
    }
    if (c == '{') {
      visit_nested(false, [&] {
        std::vector<bool> seen(layout.fields.size(), false);
        bool first = true;
        while (has_next_key(first)) {
          const std::string key = parse_key();
          const auto field = std::find_if(layout.fields.begin(), layout.fields.end(),
                                          [&](const RecordField& f) { return f.name == key; });
          if (field == layout.fields.end()) {
            parse_object_colon();
            ignore_value();
            continue;
          }
          const auto i = static_cast<std::size_t>(field - layout.fields.begin());
          if (seen[i]) {
            throw Unpositioned{"duplicate field `" + key + "`"};
          }
          seen[i] = true;
          parse_object_colon();
          values[i] = parse_field(field->kind);
        }
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
          if (!seen[i] && layout.fields[i].kind != FieldKind::kOptionalString) {
            throw Unpositioned{"missing field `" + std::string(layout.fields[i].name) + "`"};
          }
        }
      });
      return values;
    }
    invalid_type(layout.expected);
  }

  std::vector<RecordValues> parse_record_sequence(const RecordLayout& layout) {
    const int c = skip_whitespace();
    if (c == kEnd) {
      peek_error(kEofValue);
    }
    if (c != '[') {
      invalid_type("a sequence");
    }
    std::vector<RecordValues> records;
    visit_nested(true, [&] {
      bool first = true;
      while (has_next_element(first)) {
        records.push_back(parse_record(layout));
      }
    });
    return records;
  }

 private:
  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

template <class Read>
auto read_whole(std::string_view text, Read&& read)
    -> Expected<decltype(read(std::declval<Reader&>())), ReadError> {
  Reader reader(text);
  try {
    auto result = read(reader);
    reader.end();
    return result;
  } catch (Positioned& failure) {
    return unexpected(std::move(failure.error));
  }
}

}  // namespace

Expected<Value, ReadError> parse(std::string_view text) {
  return read_whole(text, [](Reader& reader) { return reader.parse_value(); });
}

Expected<RecordValues, ReadError> read_record(std::string_view text, const RecordLayout& layout) {
  return read_whole(text, [&](Reader& reader) { return reader.parse_record(layout); });
}

Expected<std::vector<RecordValues>, ReadError> read_record_sequence(std::string_view text,
                                                                    const RecordLayout& layout) {
  return read_whole(text, [&](Reader& reader) { return reader.parse_record_sequence(layout); });
}

}  // namespace velmora::json
