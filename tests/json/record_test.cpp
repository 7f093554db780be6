/*
 * Tests reading JSON into a C++ struct through a RecordLayout, which pairs field names with member
 * pointers. A record may come as an object keyed by name or as an array in the layout's field
 * order. Each case gives a text and either the struct it must yield or the exact error text with
 * its line and column. expect_reads feeds a list of cases to one reader, covering read_record,
 * read_record_sequence and unknown members skipped however deep they nest.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::json {
namespace {

// Declared in another order than its layout, so a field read into the wrong member shows.
struct Sample {
  bool flag = false;
  std::string text;
  // Absent from an object, or null in either form, this reads as an empty optional.
  std::optional<std::string> note;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The array form is read by position in this order, so ["n","t",true] sets note, text and flag,
// the reverse of the struct's layout.
constexpr std::array kSampleFields = {
    RecordField<Sample>{"note", &Sample::note},
    RecordField<Sample>{"text", &Sample::text},
    RecordField<Sample>{"flag", &Sample::flag},
};
// The first text names the struct in type errors (input 7 gives "expected struct Sample"); the
// second ends the invalid-length error for an array of the wrong size.
constexpr RecordLayout<Sample> kSample{"struct Sample", "struct Sample with 3 elements",
                                       kSampleFields};

template <class T>
struct ReadCase {
  std::string text;
  // Empty when the text must fail; the expected error text then decides the case.
  std::optional<T> read;
  std::string error;  // with its position
};

// Reads each case's text with `reader`: what it gives, or its error, must be the case's.
template <class T, class Reader>
void expect_reads(std::span<const ReadCase<T>> cases, Reader reader) {
  for (const ReadCase<T>& c : cases) {
    const auto result = reader(c.text);
    if (c.read) {
      // The streamed message is only evaluated when the assertion fails, so error() is called only
      // on a result holding an error; a failed ASSERT returns from expect_reads and skips the
      // remaining cases.
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().text();
      EXPECT_EQ(*result, *c.read) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
  }
}

TEST(RecordTest, ReadsEachFieldIntoItsMember) {
  // Columns count from 1 and point at the last character read: the missing `flag` shows at the
  // closing brace of `{"text":"t"}`, column 12, and the second "note" key ends at column 19.
  // Repeating the unknown "x" is not a duplicate.
  const ReadCase<Sample> cases[] = {
      {R"({"flag":true,"text":"t","note":"n"})", Sample{true, "t", "n"}, ""},
      {R"(["n","t",true])", Sample{true, "t", "n"}, ""},
      {R"([null,"",false])", Sample{false, "", {}}, ""},
      {R"({"x":{"y":[1,{"z":null}]},"text":"t","flag":false,"x":2})", Sample{false, "t", {}}, ""},
      // Escapes with upper-case digits, in a skipped member and in a field.
      {R"({"x":"\uD83D\uDE00\uABCD","text":"\u00C4\uD83D\uDE00","flag":true})",
       Sample{true, "\xC3\x84\xF0\x9F\x98\x80", {}}, ""},
      {R"(["n","t"])",
       {},
       "invalid length 2, expected struct Sample with 3 elements at line 1 column 9"},
      {R"({"text":"t"})", {}, "missing field `flag` at line 1 column 12"},
      {R"({"note":null,"note":"x"})", {}, "duplicate field `note` at line 1 column 19"},
      {R"({"flag":"true"})",
       {},
       "invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {R"({"text":{}})", {}, "invalid type: map, expected a string at line 1 column 8"},
      {R"(7)", {}, "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
  };
  // T is given explicitly because deduction cannot see through the conversion from a built-in
  // array to std::span.
  expect_reads<Sample>(cases, [](std::string_view text) { return read_record(text, kSample); });
}

// Each object-form record is checked on its own: what an earlier one held or named neither
// fills nor spoils the next.
TEST(RecordTest, SequenceKeepsItsRecordsInOrder) {
  const ReadCase<std::vector<Sample>> cases[] = {
      {R"([{"text":"a","flag":true},["n","b",false]])",
       std::vector<Sample>{{true, "a", {}}, {false, "b", "n"}}, ""},
      {R"([{"text":"a","flag":true,"note":"n"},{"flag":false,"text":"b"}])",
       std::vector<Sample>{{true, "a", "n"}, {false, "b", {}}}, ""},
      {R"([{"note":"\u00C4","flag":true,"text":"a"}, {"text":"b","flag":false,"note":null}])",
       std::vector<Sample>{{true, "a", "\xC3\x84"}, {false, "b", {}}}, ""},
      {R"([{"text":"a","flag":true},{"text":"b"}])",
       {},
       "missing field `flag` at line 1 column 38"},
      {R"([{"text":"a","flag":true},{"flag":false,"text":"b","flag":true}])",
       {},
       "duplicate field `flag` at line 1 column 57"},
  };
  expect_reads<std::vector<Sample>>(
      cases, [](std::string_view text) { return read_record_sequence(text, kSample); });
}

TEST(RecordTest, SkippedMemberNestsAsDeepAsItLikes) {
  // A million levels of nesting inside the skipped "x"; reading must get through them and still
  // fill the fields that follow.
  constexpr std::size_t kDepth = 1'000'000;
  const std::string open = R"({"x":)" + std::string(kDepth, '[');
  const auto deep =
      read_record(open + std::string(kDepth, ']') + R"(,"text":"t","flag":true})", kSample);
  ASSERT_TRUE(deep.has_value()) << deep.error().text();
  EXPECT_EQ(*deep, (Sample{true, "t", {}}));

  const auto unclosed = read_record(open, kSample);
  ASSERT_FALSE(unclosed.has_value());
  // The text is one line, so end of input is reported at its last column: the 5 characters of
  // `{"x":` plus 1,000,000 brackets give column 1,000,005.
  EXPECT_EQ(unclosed.error().text(),
            "EOF while parsing a list at line 1 column " + std::to_string(open.size()));
}

}  // namespace
}  // namespace velmora::json
