/*
 * Tests write, which turns a Value into compact JSON with sorted keys and only the escapes JSON
 * requires. It also tests describe and invalid_type, which word a found value for type errors. The
 * last test parses each shared string case and checks the description of the result.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/error.h"
#include "json/reader.h"
#include "json/string_descriptions.h"

namespace velmora::json {
namespace {

TEST(WriterTest, EscapesOnlyWhatJsonRequires) {
  std::string control;
  for (int c = 0; c < 0x20; ++c) {
    control += static_cast<char>(c);
  }
  EXPECT_EQ(write(Value(control)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // Only the quote and the backslash are escaped; the slash, DEL and multi-byte UTF-8 pass through
  // byte for byte.
  EXPECT_EQ(write(Value("\"\\/\x7F\xC3\xA4\xF0\x9F\x98\x80")),
            "\"\\\"\\\\/\x7F\xC3\xA4\xF0\x9F\x98\x80\"");
  // The space is the first character that goes out as it is, in values and keys alike.
  EXPECT_EQ(write(Value(" ")), "\" \"");
  EXPECT_EQ(write(Value("\x1F !\x1F")), "\"\\u001f !\\u001f\"");
  EXPECT_EQ(write(Value::object({{" a b ", Value(Array{Value("c d"), Value(" ")})}})),
            "{\" a b \":[\"c d\",\" \"]}");
}

TEST(WriterTest, CompactWithSortedMembersAtEveryDepth) {
  const Value value = Value::object({
      {"zeta", Value(Array{Value::object({{"b", 1}, {"a", 2}})})},
      {"alpha", nullptr},
      {"Beta", true},
      {"\xC3\xA4", false},
  });
  // Keys sort by byte value at every depth: "Beta" (0x42) comes before "alpha" (0x61), and the
  // two-byte UTF-8 key starting 0xC3 comes last.
  EXPECT_EQ(write(value),
            "{\"Beta\":true,\"alpha\":null,\"zeta\":[{\"a\":2,\"b\":1}],\"\xC3\xA4\":false}");
}

TEST(WriterTest, Numbers) {
  EXPECT_EQ(write(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write(Value(-7)), "-7");
  EXPECT_EQ(write(Value(7)), "7");
  // A non-negative int literal makes an unsigned value.
  EXPECT_EQ(Value(7).kind(), Kind::kUnsigned);
  struct Case {
    double number;
    const char* text;
  };
  // Whole numbers keep ".0", and plain notation holds up to 1e15 and down to 1e-5, beyond which an
  // exponent is written; negative zero keeps its sign.
  for (const Case& c : {Case{1.5, "1.5"}, Case{1.0, "1.0"}, Case{-0.0, "-0.0"}, Case{0.1, "0.1"},
                        Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
                        Case{1.5e300, "1.5e300"}, Case{0.0001, "0.0001"}, Case{1e-5, "0.00001"},
                        Case{1e-6, "1e-6"}, Case{123.456, "123.456"}}) {
    EXPECT_EQ(write(Value(c.number)), c.text) << c.number;
  }
}

TEST(DescribeTest, FoundValues) {
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(7)), "integer `7`");
  EXPECT_EQ(describe(Value(-7)), "integer `-7`");
  EXPECT_EQ(describe(Value(1.5)), "floating point `1.5`");
  // Unlike write, describe drops ".0" and never uses an exponent, even for 1e21 or 1.25e-7.
  EXPECT_EQ(describe(Value(3.0)), "floating point `3`");
  EXPECT_EQ(describe(Value(1e21)), "floating point `1000000000000000000000`");
  EXPECT_EQ(describe(Value(1.25e-7)), "floating point `0.000000125`");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value(Object{})), "map");
  EXPECT_EQ(describe(Value("a\"b\\c\td\ne\rf" + std::string(1, '\0') + "\x1b\xC3\xA4")),
            "string \"a\\\"b\\\\c\\td\\ne\\rf\\0\\u{1b}\xC3\xA4\"");
  // A default-constructed Value is null.
  EXPECT_EQ(invalid_type(Value(), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(Value(7), "a boolean"), "invalid type: integer `7`, expected a boolean");
}

TEST(DescribeTest, StringsWriteWhatIsNotPrintableAsItsCode) {
  for (const testing::StringDescription& c : testing::kStringDescriptions) {
    const auto value = parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.kind;
    EXPECT_EQ(describe(*value), c.description) << c.kind;
  }
}

}  // namespace
}  // namespace velmora::json
