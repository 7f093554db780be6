// The grammar of JSON values over the lexer. Nesting is kept on a stack of the parser's own, so a
// deeply nested text costs memory, never the call stack.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/lexer.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::json {

class Parser {
 public:
  explicit Parser(std::string_view text) noexcept : lexer_(text) {}

  Lexer& lexer() noexcept { return lexer_; }

  // One value, kept; arrays and objects nested deeper than kMaxDepth fail.
  Value value();
  // One value of any depth, read over and dropped.
  void skip_value();

  // The steps between the elements of an array or the members of an object whose opening
  // bracket has been taken. Each tells whether another element or member follows, taking the
  // comma before it but not the key's quotation mark; at the end, the closing bracket is next.
  // `first` is true until the first element or member has been found.
  template <Mode mode = Mode::kRead>
  bool next_element(bool& first);
  template <Mode mode = Mode::kRead>
  bool next_key(bool& first);
  // After a key.
  void colon();

 private:
  template <class Builder>
  void walk(Builder& builder);

  struct Open {
    bool is_array;
    bool first;
  };

  Lexer lexer_;
  std::vector<Open> open_;  // the arrays and objects the parser is inside, innermost last
  std::string scratch_;     // a string's characters where escapes had to be decoded
};

// A skipped array or object gives no "trailing comma": the comma is taken to begin an element or
// member, which then fails as such.
template <Mode mode>
bool Parser::next_element(bool& first) {
  const int c = lexer_.skip_whitespace();
  if (c == kEnd) {
    lexer_.fail_next(message::kEofList);
  }
  if (c == ']') {
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') {
    lexer_.fail_next(message::kExpectedListCommaOrEnd);
  }
  lexer_.eat();
  const int after = lexer_.skip_whitespace();
  if (mode == Mode::kRead && after == ']') {
    lexer_.fail_next(message::kTrailingComma);
  }
  if (after == kEnd) {
    lexer_.fail_next(message::kEofValue);
  }
  return true;
}

template <Mode mode>
bool Parser::next_key(bool& first) {
  const int c = lexer_.skip_whitespace();
  if (c == kEnd) {
    lexer_.fail_next(message::kEofObject);
  }
  if (c == '}') {
    return false;
  }
  if (first) {
    first = false;
  } else {
    if (c != ',') {
      lexer_.fail_next(message::kExpectedObjectCommaOrEnd);
    }
    lexer_.eat();
    const int after = lexer_.skip_whitespace();
    if (mode == Mode::kRead && after == '}') {
      lexer_.fail_next(message::kTrailingComma);
    }
    if (after == kEnd) {
      lexer_.fail_next(mode == Mode::kRead ? message::kEofValue : message::kEofObject);
    }
  }
  if (lexer_.peek() != '"') {
    lexer_.fail_next(message::kKeyMustBeString);
  }
  return true;
}

inline void Parser::colon() {
  const int c = lexer_.skip_whitespace();
  if (c == ':') {
    lexer_.eat();
    return;
  }
  if (c == kEnd) {
    lexer_.fail_next(message::kEofObject);
  }
  lexer_.fail_next(message::kExpectedColon);
}

// Runs `read` on a parser over `text`, which must hold nothing else but white space.
template <class Read>
auto read_whole(std::string_view text, Read&& read)
    -> Expected<std::invoke_result_t<Read&, Parser&>, ReadError> {
  Parser parser(text);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Read&, Parser&>>) {
      std::forward<Read>(read)(parser);
      parser.lexer().finish();
      return {};
    } else {
      auto result = std::forward<Read>(read)(parser);
      parser.lexer().finish();
      return result;
    }
  } catch (ReadFailure& failure) {
    return unexpected(std::move(failure.error));
  }
}

}  // namespace velmora::json
