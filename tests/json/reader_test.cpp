/*
 * Exercises `parse` from the JSON reader, which returns either a value or an error whose `text()`
 * holds a message with a line and column. It also uses `write` from the writer to print values or
 * to parse them again. A parameterized suite pairs malformed inputs with the exact error text each
 * must yield. The other tests check what each kind of input decodes to, how numbers are
 * classified, the nesting limit, string scanning at every offset, and that parsing the writer's
 * output gives an equal value. Columns count bytes from 1 on each line, and an error at end of
 * input reports the number of bytes read, so the empty text gives column 0.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace velmora::json {
namespace {

// One malformed input and the complete error text `parse` must return for it.
struct ErrorCase {
  std::string text;
  std::string message;  // with its position
};

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, ReportsMessageAndPosition) {
  const auto result = parse(GetParam().text);
  // ASSERT rather than EXPECT, so the test stops here and `error()` is only read from a failed
  // result.
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().text(), GetParam().message) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseErrorTest,
    testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        ErrorCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"\"a\\", "EOF while parsing a string at line 1 column 3"},
        ErrorCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"nul", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"nulx", "expected ident at line 1 column 4"},
        ErrorCase{"tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"fals0", "expected ident at line 1 column 5"},
        ErrorCase{"x", "expected value at line 1 column 1"},
        ErrorCase{"[,1]", "expected value at line 1 column 2"},
        ErrorCase{"-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"-x", "invalid number at line 1 column 2"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1.x", "invalid number at line 1 column 3"},
        ErrorCase{"1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"1ex", "invalid number at line 1 column 3"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"-1e400", "number out of range at line 1 column 6"},
        ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        ErrorCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\\uDBFF\\uE000\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"\"a\tb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at "
                  "line 1 column 3"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"{}x", "trailing characters at line 1 column 3"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"[\n1,\n  x]", "expected value at line 3 column 3"}));

// Whitespace after the value, newlines included, is accepted and not reported as trailing
// characters.
TEST(ParseTest, TextEndingInNewlinesReads) {
  EXPECT_TRUE(parse("{\"a\":1}\n\n").has_value());
}

TEST(ParseTest, ReadsEveryKind) {
  const auto value = parse(
      " {\"n\":null,\"t\":true,\"f\":false,\"u\":18446744073709551615,\"i\":-9223372036854775808,"
      "\"d\":1.5,\"big\":18446744073709551616,\"s\":\"a\\\"\\\\\\/"
      "\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\","
      "\"a\":[1,[2]],\"o\":{}} ");
  // Google Test builds the streamed message only when the assertion fails, so `error()` is read
  // only from a failed result.
  ASSERT_TRUE(value.has_value()) << value.error().text();
  const Object& o = value->as_object();
  EXPECT_TRUE(o.at("n").is_null());
  EXPECT_TRUE(o.at("t").as_bool());
  EXPECT_FALSE(o.at("f").as_bool());
  EXPECT_EQ(o.at("u").as_unsigned(), 18446744073709551615ULL);
  EXPECT_EQ(o.at("i").as_negative(), INT64_MIN);
  EXPECT_EQ(o.at("d").as_float(), 1.5);
  EXPECT_EQ(o.at("big").kind(), Kind::kFloat);
  EXPECT_EQ(o.at("s").as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(write(o.at("a")), "[1,[2]]");
  EXPECT_TRUE(o.at("o").as_object().empty());
}

// Hexadecimal digits count the same in either case, in a surrogate pair as elsewhere.
TEST(ParseTest, HexEscapesTakeEitherCase) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u0041\u005A\u005a")", "AZZ"},
      {R"("\uABCD\uabcd\uAbCd")", "\xEA\xAF\x8D\xEA\xAF\x8D\xEA\xAF\x8D"},
      {R"("\uFFFF\uffff")", "\xEF\xBF\xBF\xEF\xBF\xBF"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\uDE00\uD83D\ude00")", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uD800\uDC00")", "\xF0\x90\x80\x80"},
  };
  for (const auto& [text, decoded] : cases) {
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().text();
    EXPECT_EQ(value->as_string(), decoded) << text;
    // Also as a key.
    const auto object = parse("{" + text + ":1}");
    ASSERT_TRUE(object.has_value()) << text;
    EXPECT_EQ(object->as_object().begin()->first, decoded) << text;
  }
}

// `-0` becomes a float because an integer kind has no negative zero. `-9223372036854775809` is one
// below INT64_MIN. Exponents below the double range give 0.0 rather than an error, unlike 1e400 in
// the error cases.
TEST(ParseTest, NumberKinds) {
  EXPECT_EQ(parse("0")->kind(), Kind::kUnsigned);
  EXPECT_EQ(parse("-1")->kind(), Kind::kNegative);
  EXPECT_EQ(parse("-0")->kind(), Kind::kFloat);
  EXPECT_EQ(parse("-9223372036854775809")->kind(), Kind::kFloat);
  EXPECT_EQ(parse("1.0")->kind(), Kind::kFloat);
  EXPECT_EQ(parse("1e2")->as_float(), 100.0);
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
  EXPECT_EQ(parse("0e999")->as_float(), 0.0);
}

// Only the last value for `b` survives, and `b` being seen first does not put it before `a` in the
// output.
TEST(ParseTest, RepeatedKeyKeepsLastValue) {
  EXPECT_EQ(write(*parse("{\"b\":1,\"a\":2,\"b\":3}")), "{\"a\":2,\"b\":3}");
}

TEST(ParseTest, NestingLimit) {
  // The input length follows `kMaxDepth`, but column 129 in the expected message is written out,
  // so that string has to change along with the limit.
  const std::string deepest_allowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deepest_allowed).has_value());
  const std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const auto result = parse(too_deep);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "recursion limit exceeded at line 1 column 129");
  // A hostile depth neither overflows the stack nor takes long.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(parse(std::string(1'000'000, '{')).has_value());
}

// Strings are scanned several bytes at a time: whatever ends or spoils a stretch of characters is
// found wherever it stands in the text.
TEST(ParseTest, StringsEndWhereverTheirEndStands) {
  // `before` takes every length from 0 to 19, so the byte that ends or spoils a stretch falls at
  // every offset within a multi-byte scanning step.
  const std::string after(20, 'b');
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'a');
    EXPECT_EQ(parse("\"" + before + "\"")->as_string(), before) << at;
    EXPECT_EQ(parse("\"" + before + "\\n" + after + "\"")->as_string(), before + "\n" + after)
        << at;
    // The opening quote is column 1 and `before` fills columns 2 to at+1, so the control byte sits
    // at at+2. For at = 0 that is column 2.
    EXPECT_EQ(parse("\"" + before + "\x1f" + after + "\"").error().text(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2))
        << at;
    // DEL (0x7F) lies outside 0x00 to 0x1F, so it is kept as it stands.
    EXPECT_EQ(parse("\"" + before + " \x7f" + after + "\"")->as_string(), before + " \x7f" + after)
        << at;
    EXPECT_EQ(parse("\"" + before + "\xC3\xA9\"")->as_string(), before + "\xC3\xA9") << at;
    // The lone lead byte \xC3 is at column at+2, and the error is given at at+3, the quote that
    // fails to continue it.
    EXPECT_EQ(parse("\"" + before + "\xC3\"").error().text(),
              "invalid unicode code point at line 1 column " + std::to_string(at + 3))
        << at;
    // With twenty `b` bytes after \xC3, the error column at+23 is the closing quote, not the first
    // `b`. An invalid sequence is reported where the string ends.
    EXPECT_EQ(parse("\"" + before + "\xC3" + after + "\"").error().text(),
              "invalid unicode code point at line 1 column " + std::to_string(at + 23))
        << at;
  }
}

TEST(ParseTest, RoundTrip) {
  for (const char* text :
       {"null", "true", "[]", "{}", "[1,-2,1.5,\"x\",{\"k\":[null]}]", "\"\\u0001\\u001f\"",
        "{\"\":\"\xC3\xA9/\x7F\"}", "1e300", "-0.0", "123456789.125"}) {
    const auto first = parse(text);
    ASSERT_TRUE(first.has_value()) << text;
    const auto second = parse(write(*first));
    ASSERT_TRUE(second.has_value()) << text;
    // Values are compared, not texts, so the writer's spelling of input such as "1e300" or "-0.0"
    // need not match the original.
    EXPECT_EQ(*first, *second) << text;
  }
}

}  // namespace
}  // namespace velmora::json
