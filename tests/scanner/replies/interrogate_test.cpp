/*
 * Checks parse_interrogate_reply on its 18-byte layout: byte 0 is unused, byte 1 is the battery
 * flag, eight serial bytes come out as hex, and eight version bytes are kept as text with invalid
 * UTF-8 replaced. A payload shorter than 18 bytes fails, and a longer one is read only up to byte
 * 18. serialize_interrogate is checked through json::write for key order and escaping.
 */
#include "scanner/replies/interrogate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/writer.h"

namespace velmora::scanner::replies {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte 0, the battery byte, the serial 00 11 .. 77, then the eight version bytes.
Bytes payload(std::uint8_t first, std::uint8_t battery, const Bytes& version) {
  // The version goes after a ten-byte head, so it always starts at offset 10.
  Bytes bytes = version;
  const Bytes head{first, battery, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  bytes.insert(bytes.begin(), head.begin(), head.end());
  return bytes;
}

const Bytes kVersion102{0x31, 0x2E, 0x30, 0x32, 0x20, 0x20, 0x20, 0x20};

TEST(InterrogateReplyTest, DecodesBatterySerialAndVersion) {
  struct Case {
    const char* name;
    Bytes payload;
    Interrogate expected;
  };
  Bytes longer = payload(0x00, 0x16, kVersion102);
  longer.resize(30, 0xEE);
  // Among the values tried, only 0x16 sets battery_low, and 0x15 and 0x17 do not, so the flag is
  // an equality test, not a threshold. An invalid byte becomes the three bytes of U+FFFD, and a
  // cut-off multi-byte sequence becomes one replacement. Strings holding zeros are built with an
  // explicit length, 4 + 3 + 3 = 10, because a C string would stop at the first zero. The literal
  // after \xA9 is split so that the 1 is not read as another hex digit of the escape.
  const std::vector<Case> cases = {
      {"battery low", payload(0x00, 0x16, kVersion102), {true, "0011223344556677", "1.02    "}},
      {"byte 0 has no effect",
       payload(0xFF, 0x16, kVersion102),
       {true, "0011223344556677", "1.02    "}},
      {"battery byte 0x00",
       payload(0x00, 0x00, kVersion102),
       {false, "0011223344556677", "1.02    "}},
      {"battery byte 0x15",
       payload(0x00, 0x15, kVersion102),
       {false, "0011223344556677", "1.02    "}},
      {"battery byte 0x17",
       payload(0x00, 0x17, kVersion102),
       {false, "0011223344556677", "1.02    "}},
      {"bytes after the version are not read", longer, {true, "0011223344556677", "1.02    "}},
      {"invalid byte replaced, zero bytes kept",
       payload(0x00, 0x00, {0x56, 0x31, 0x2E, 0x30, 0xFF, 0x00, 0x00, 0x00}),
       {false, "0011223344556677", std::string("V1.0\xEF\xBF\xBD\0\0\0", 10)}},
      {"truncated sequence is one replacement",
       payload(0x00, 0x00, {0x31, 0x2E, 0x30, 0x32, 0xE2, 0x82, 0x20, 0x20}),
       {false, "0011223344556677", "1.02\xEF\xBF\xBD  "}},
      {"non-ASCII version kept",
       payload(0x00, 0x00, {0x76, 0xC3, 0xA9, 0x31, 0x20, 0x20, 0x20, 0x20}),
       {false, "0011223344556677",
        "v\xC3\xA9"
        "1    "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = parse_interrogate_reply(c.payload);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Each serial byte gives two lowercase hex digits, high nibble first, with a leading zero kept.
// For example, 0x0F gives "0f" and 0xF0 gives "f0".
TEST(InterrogateReplyTest, SerialIsLowercaseHighNibbleFirst) {
  Bytes bytes = payload(0x00, 0x00, kVersion102);
  const Bytes serial{0xAB, 0xCD, 0xEF, 0x01, 0x10, 0x0F, 0xF0, 0x9A};
  std::copy(serial.begin(), serial.end(), bytes.begin() + 2);
  const auto decoded = parse_interrogate_reply(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->serial, "abcdef01100ff09a");
}

TEST(InterrogateReplyTest, PayloadShorterThanEighteenBytesFails) {
  // Size 10 holds the head alone, and size 17 is one byte short of the full version.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{17}}) {
    SCOPED_TRACE(size);
    Bytes bytes = payload(0x00, 0x16, kVersion102);
    bytes.resize(size);
    const auto decoded = parse_interrogate_reply(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), Error("received malformed response for interrogate command."));
  }
}

TEST(InterrogateReplyTest, JsonHasItsKeysInOrder) {
  const auto decoded = parse_interrogate_reply(payload(0x00, 0x16, kVersion102));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(json::write(serialize_interrogate(*decoded)),
            R"({"battery_low":true,"serial":"0011223344556677","sw_version":"1.02    "})");
  EXPECT_EQ(json::write(serialize_interrogate(
                {false, "0011223344556677", std::string("V1.0\xEF\xBF\xBD\0", 8)})),
            "{\"battery_low\":false,\"serial\":\"0011223344556677\",\"sw_version\":"
            "\"V1.0\xEF\xBF\xBD\\u0000\"}");
}

}  // namespace
}  // namespace velmora::scanner::replies
