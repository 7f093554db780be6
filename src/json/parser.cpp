/*
 * Reads one JSON value in a single loop over a stack of open arrays and objects, so nesting never
 * recurses. `walk` is a template over a builder: ValueBuilder gathers the value into containers
 * that mirror `open_`, while Discard keeps nothing and selects skip mode, in which strings and
 * numbers are only checked and depth is not limited. Each pass of the loop reads one value, closes
 * every bracket that follows it, and, inside an object, takes the next key and its colon.
 * Parser::open_ and the builder's container stack are pushed and popped together.
 */
#include "json/parser.h"

#include "json/reader.h"

namespace velmora::json {
namespace {

// Builds the value the grammar reads: one container for each array or object not yet closed.
class ValueBuilder {
 public:
  static constexpr Mode kMode = Mode::kRead;

  void scalar(Value value) { add(std::move(value)); }
  // The container stays on `open_` until `close`; walk pushes its own Open entry at the same
  // moment.
  void open(bool is_array) { open_.push_back(is_array ? Value(Array{}) : Value(Object{})); }
  void key(std::string key) { keys_.push_back(std::move(key)); }
  // Requires an open container; walk calls this only after popping its matching Open entry, so the
  // two stacks stay equal in depth.
  void close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    add(std::move(done));
  }
  // Call once, after walk has returned; until the outermost value is added, the result is null.
  Value take() { return std::move(result_); }

 private:
  // For an object member, the key pushed by `key` is used and dropped. For example, {"a":{"b":1}}
  // pushes "a", then "b"; 1 takes "b", and closing the inner object takes "a".
  void add(Value value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (open_.back().is_array()) {
      open_.back().as_array().push_back(std::move(value));
    } else {
      // A repeated key keeps its last value.
      open_.back().as_object().insert_or_assign(std::move(keys_.back()), std::move(value));
      keys_.pop_back();
    }
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;  // the key of each open object's member being read
  Value result_;
};

// Keeps nothing.
struct Discard {
  // Skip mode makes walk call only `open` and `close` on this builder.
  static constexpr Mode kMode = Mode::kSkip;

  void open(bool /*is_array*/) {}
  void close() {}
};

// Takes an int so that kEnd (-1) is never a digit.
bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

// walk returns once the outermost value is complete; text after it is checked by the caller
// (read_whole's finish).
Value Parser::value() {
  ValueBuilder builder;
  walk(builder);
  return builder.take();
}

// Lets the record reader pass over unknown members without building anything.
void Parser::skip_value() {
  Discard discard;
  walk(discard);
}

template <class Builder>
void Parser::walk(Builder& builder) {
  constexpr Mode mode = Builder::kMode;
  constexpr bool keep = mode == Mode::kRead;
  for (;;) {
    // A value: a scalar, or the opening bracket of an array or object.
    const int c = lexer_.skip_whitespace();
    switch (c) {
      case kEnd:
        // The fail functions never return, so no case needs a break after them.
        lexer_.fail_next(message::kEofValue);
      case 'n':
        lexer_.eat();
        lexer_.word("ull");
        if constexpr (keep) {
          builder.scalar(Value());
        }
        break;
      case 't':
        lexer_.eat();
        lexer_.word("rue");
        if constexpr (keep) {
          builder.scalar(Value(true));
        }
        break;
      case 'f':
        lexer_.eat();
        lexer_.word("alse");
        if constexpr (keep) {
          builder.scalar(Value(false));
        }
        break;
      case '"':
        lexer_.eat();
        if constexpr (keep) {
          builder.scalar(Value(lexer_.string(scratch_)));
        } else {
          lexer_.skip_string();
        }
        break;
      case '[':
      case '{':
        // Depth is limited in read mode only: with 128 containers open, the 129th bracket fails,
        // and the error counts that bracket as read.
        if (keep && open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
          lexer_.fail_next(message::kRecursionLimit);
        }
        lexer_.eat();
        // `first` starts true so the first element or member needs no comma before it.
        open_.push_back({c == '[', true});
        builder.open(c == '[');
        break;
      default:
        // Anything else must begin a number; the lexer checks the rest of it.
        if (c != '-' && !is_digit(c)) {
          lexer_.fail_next(message::kExpectedValue);
        }
        if constexpr (keep) {
          // Each alternative of Number (unsigned, signed, double) goes to the Value constructor of
          // the same type.
          builder.scalar(std::visit([](auto n) { return Value(n); }, lexer_.number()));
        } else {
          lexer_.skip_number();
        }
    }
    // What follows: closing brackets, then the next element, or the next member's key.
    for (;;) {
      // An empty stack means the value just read was the outermost one.
      if (open_.empty()) {
        return;
      }
      Open& innermost = open_.back();
      // False only when the closing bracket is next; it is then taken here. True means another
      // element or member begins.
      if (innermost.is_array ? next_element<mode>(innermost.first)
                             : next_key<mode>(innermost.first)) {
        break;
      }
      lexer_.eat();
      open_.pop_back();
      builder.close();
    }
    // For an object, next_key has checked that a quotation mark is next; the key and colon are
    // taken here, and the next pass reads the member's value.
    if (!open_.back().is_array) {
      lexer_.eat();
      if constexpr (keep) {
        // Copied because the view may point into scratch_, which the next escaped string
        // overwrites.
        builder.key(std::string(lexer_.string(scratch_)));
      } else {
        lexer_.skip_string();
      }
      colon();
    }
  }
}

}  // namespace velmora::json
