/*
 * Reads one record, or an array of them, straight into typed records without building a Value.
 * RecordReader steps through the text with the parser's own next_element, next_key and colon, so
 * separators and end-of-input messages match those of parse. The sink's `add` starts each record
 * and hands out pointers to its fields, which are filled as their members are read. Array form
 * takes the fields by position and needs exactly one element per field. Object form matches keys
 * to field names, skips unknown members, rejects a repeated known key, and at the closing brace
 * rejects any absent field other than optional text.
 */
#include "json/record.h"

#include <algorithm>

#include "json/parser.h"

namespace velmora::json::detail {
namespace {

// The kinds of FieldSlot::member, by index.
enum FieldKind : std::size_t { kText, kOptionalText, kBool };

// Names are short: comparing them byte by byte costs less than a call to compare them.
bool same(std::string_view name, std::string_view key) noexcept {
  if (name.size() != key.size()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != key[i]) {
      return false;
    }
  }
  return true;
}

class RecordReader {
 public:
  // lexer_ is the parser's own lexer, so both move through the text at one position.
  RecordReader(Parser& parser, std::string_view expected, std::string_view length_text,
               RecordSink& sink)
      : parser_(parser),
        lexer_(parser.lexer()),
        expected_(expected),
        length_text_(length_text),
        sink_(sink) {}

  // Anything other than an array fails as a type error naming "a sequence"; each element must be a
  // record.
  void sequence() {
    if (lexer_.skip_whitespace() != '[') {
      found_instead("a sequence");
    }
    lexer_.eat();
    bool first = true;
    // Read mode, so a comma before the closing bracket fails as a trailing comma.
    while (parser_.next_element(first)) {
      record();
    }
    lexer_.eat();
  }

  // On success, `add` has been called exactly once, which read_record relies on when it takes the
  // front record.
  void record() {
    switch (lexer_.skip_whitespace()) {
      case '[':
        lexer_.eat();
        array_form(sink_.add());
        return;
      case '{':
        lexer_.eat();
        object_form(sink_.add());
        return;
      default:
        found_instead(expected_);
    }
  }

 private:
  // Example: with three fields, the text ["a"] reads the first field, then finds ] where the
  // second should be, takes it, and fails with "invalid length 1, expected " followed by
  // length_text.
  void array_form(std::span<const FieldSlot> fields) {
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!parser_.next_element(first)) {
        lexer_.eat();
        // `fail` after the bracket has been taken, so the error stands after it.
        lexer_.fail("invalid length " + std::to_string(i) + ", expected " +
                    std::string(length_text_));
      }
      field(fields[i]);
    }
    // No record takes more elements than it has fields.
    switch (lexer_.skip_whitespace()) {
      case ']':
        lexer_.eat();
        return;
      // A comma after the last field gives "trailing comma" if ] follows it, else "trailing
      // characters"; either way the byte after the comma counts as read.
      case ',':
        lexer_.eat();
        lexer_.fail_next(lexer_.skip_whitespace() == ']' ? message::kTrailingComma
                                                         : message::kTrailingCharacters);
      case kEnd:
        lexer_.fail_next(message::kEofList);
      default:
        lexer_.fail_next(message::kTrailingCharacters);
    }
  }

  // seen_ is shared by every record of a sequence, so it is reset for each one.
  void object_form(std::span<const FieldSlot> fields) {
    seen_.assign(fields.size(), false);
    bool first = true;
    while (parser_.next_key(first)) {
      lexer_.eat();
      // The view is used only before the next string is read, which could overwrite scratch_.
      const std::string_view key = lexer_.string(scratch_);
      const auto named = std::find_if(fields.begin(), fields.end(), [key](const FieldSlot& slot) {
        return same(slot.name, key);
      });
      // An unknown member's value is skipped in skip mode: its numbers are not converted and its
      // depth is not limited.
      if (named == fields.end()) {
        parser_.colon();
        parser_.skip_value();
        continue;
      }
      const auto i = static_cast<std::size_t>(named - fields.begin());
      // Only a repeated known field fails; a repeated unknown key is skipped again.
      if (seen_[i]) {
        duplicate(named->name);
      }
      seen_[i] = true;
      parser_.colon();
      field(*named);
    }
    // The closing brace is taken first, so a missing-field error stands after it.
    lexer_.eat();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // An absent optional text is left as the new record had it.
      if (!seen_[i] && fields[i].member.index() != kOptionalText) {
        lexer_.fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
  }

  // Reported where looking for the object's end stops: after the white space that follows the
  // key, and after the closing brace when that comes next.
  [[noreturn]] void duplicate(std::string_view name) {
    if (lexer_.skip_whitespace() == '}') {
      lexer_.eat();
    }
    lexer_.fail("duplicate field `" + std::string(name) + "`");
  }

  void field(const FieldSlot& slot) {
    const int c = lexer_.skip_whitespace();
    // Null is accepted only for optional text; for any other field it reaches the type checks
    // below and fails as a type error.
    if (slot.member.index() == kOptionalText && c == 'n') {
      lexer_.eat();
      lexer_.word("ull");
      std::get<kOptionalText>(slot.member)->reset();
      return;
    }
    // The text ended after the key's colon.
    if (c == kEnd) {
      lexer_.fail_next(message::kEofValue);
    }
    if (slot.member.index() == kBool) {
      if (c != 't' && c != 'f') {
        found_instead("a boolean");
      }
      lexer_.eat();
      // `word` checks the rest of true or false.
      lexer_.word(c == 't' ? "rue" : "alse");
      *std::get<kBool>(slot.member) = c == 't';
      return;
    }
    if (c != '"') {
      found_instead("a string");
    }
    lexer_.eat();
    const std::string_view text = lexer_.string(scratch_);
    if (slot.member.index() == kText) {
      std::get<kText>(slot.member)->assign(text);
    } else {
      std::get<kOptionalText>(slot.member)->emplace(text);
    }
  }

  // The type error for the value that begins here: a scalar is read for its description, an
  // array or object is not taken.
  [[noreturn]] void found_instead(std::string_view expected) {
    // The default case reads the scalar with parser_.value(), so the message can describe it and
    // the error counts it as read; a malformed scalar fails with its own syntax error instead.
    switch (lexer_.skip_whitespace()) {
      case kEnd:
        lexer_.fail_next(message::kEofValue);
      case '[':
        lexer_.fail(invalid_type_message("sequence", expected));
      case '{':
        lexer_.fail(invalid_type_message("map", expected));
      default:
        lexer_.fail(invalid_type(parser_.value(), expected));
    }
  }

  Parser& parser_;
  Lexer& lexer_;
  std::string_view expected_;
  std::string_view length_text_;
  RecordSink& sink_;
  std::vector<bool> seen_;  // by field, in the object being read
  std::string scratch_;     // a string's characters where escapes had to be decoded
};

}  // namespace

Expected<void, ReadError> read_records(std::string_view text, std::string_view expected,
                                       std::string_view length_text, bool sequence,
                                       RecordSink& sink) {
  // The lambda returns nothing, so read_whole only checks that white space alone follows.
  return read_whole(text, [&](Parser& parser) {
    RecordReader reader(parser, expected, length_text, sink);
    sequence ? reader.sequence() : reader.record();
  });
}

}  // namespace velmora::json::detail
