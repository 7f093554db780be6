// The bytes of a JSON text as the reader takes them: white space, words, strings and numbers, the
// reader's syntax messages, and the one rule by which an error gets its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/error.h"

namespace velmora::json {

namespace message {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace message

// The first error of a reading. Thrown inside this module only, and caught where the reading
// began.
struct ReadFailure {
  ReadError error;
};

// What the lexer gives for a byte at the end of the text.
inline constexpr int kEnd = -1;

// A number as read, before it becomes a Value.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// A value is read to be kept, or skipped: a skipped value is held to the grammar only, so its
// numbers are not converted, its \u escapes need not pair up, and its arrays and objects are not
// counted against the nesting limit.
enum class Mode { kRead, kSkip };

class Lexer {
 public:
  explicit Lexer(std::string_view text) noexcept : text_(text) {}

  // The next byte, or kEnd.
  int peek() const noexcept {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : kEnd;
  }
  void eat() noexcept { ++index_; }

  // Takes space, tab, line feed and carriage return; gives the byte after them, or kEnd.
  int skip_whitespace() noexcept {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++index_;
    }
    return kEnd;
  }

  // Every error stands after the last byte taken: `fail` counts the bytes taken so far,
  // `fail_next` the next one as well, as a syntax error counts the offending byte.
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void fail_next(std::string_view message) const;

  // After the first letter of true, false or null: the rest of the word.
  void word(std::string_view rest);

  // After the opening quotation mark; leaves the lexer after the closing one. `string` gives the
  // characters: a view into the text when the string holds no escape, else decoded into
  // `scratch`.
  std::string_view string(std::string& scratch);
  void skip_string();

  // At a minus sign or a digit.
  Number number();
  void skip_number();

  // After the whole value: only white space may follow.
  void finish();

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  template <Mode mode>
  std::string_view scan_string(std::string* scratch);
  template <Mode mode>
  void escape(std::string* out);
  std::uint16_t hex_escape();
  template <Mode mode>
  std::string_view scan_number();
  Number convert_number(std::string_view text) const;

  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace velmora::json
