/*
 * Tests the decoding of get_barcodes reply payloads and their JSON serialization. A payload is an
 * eight-byte serial followed by length-prefixed records, each holding a symbology byte, the code
 * bytes and a packed date-time, high byte first. record, payload and pack build these layouts from
 * fields, so each case states its input by meaning rather than as raw bytes. The cases cover
 * symbology names for every byte, the ISBN renaming, date-time conversion and rejection, the order
 * in which record checks fail, and reads that reach exactly to the end of the payload.
 */
#include "scanner/replies/barcodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace velmora::scanner::replies {
namespace {

using Bytes = std::vector<std::uint8_t>;

// In a record this value becomes the bytes 01 E4 C5 57, high byte first.
constexpr std::uint32_t kMay17At0930 = 0x01E4C557;  // 2023-05-17 09:30:00
// The same instant as milliseconds since the Unix epoch; the match shows that packed date-times
// are read as UTC.
constexpr std::int64_t kMay17At0930Ms = 1684315800000;

// Year - 2000 in bits 0-5, month 6-9, day 10-14, hour 15-19, minute 20-25, second 26-31.
constexpr std::uint32_t pack(unsigned year, unsigned month, unsigned day, unsigned hour = 0,
                             unsigned minute = 0, unsigned second = 0) {
  // Nothing is range-checked, so impossible fields such as hour 24 or month 13 still fit their
  // bits and reach the parser. For example, pack(2000, 1, 1) is (1 << 6) | (1 << 10) = 0x440, the
  // first date-time case below.
  return (year - 2000) | (month << 6) | (day << 10) | (hour << 15) | (minute << 20) |
         (second << 26);
}

// The length byte counts everything after itself: the symbology byte, the code and four date-time
// bytes. An empty code gives 5, and a 13-character code gives 18 (0x12), making a 19-byte record.
Bytes record(std::uint8_t symbology, std::string_view code, std::uint32_t packed) {
  Bytes bytes;
  bytes.push_back(static_cast<std::uint8_t>(code.size() + 5));
  bytes.push_back(symbology);
  for (const char c : code) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  // Shifts 24, 16, 8 and 0 write the date-time high byte first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(packed >> shift));
  }
  return bytes;
}

// The serial bytes 01 to 08 come back as the string "0102030405060708".
Bytes payload(std::initializer_list<Bytes> records) {
  Bytes bytes;
  for (std::uint8_t serial = 1; serial <= 8; ++serial) {
    bytes.push_back(serial);
  }
  for (const Bytes& r : records) {
    for (const std::uint8_t b : r) {
      bytes.push_back(b);
    }
  }
  return bytes;
}

// Checks all 256 byte values, so every value missing from the map, including gaps such as 13, 18
// and 20, must give "Unknown,".
TEST(SymbologyTest, NamesTheTableAndNothingElse) {
  const std::map<int, std::string_view> named = {
      {1, "Code 39"},
      {2, "Codabar"},
      {3, "Code 128"},
      {4, "D25"},
      {5, "IATA"},
      {6, "ITF"},
      {7, "Code 93"},
      {8, "UPCA"},
      {9, "UPCE"},
      {10, "EAN-8"},
      {11, "EAN-13"},
      {12, "Code 11"},
      {14, "MSI"},
      {15, "EAN-128"},
      {16, "UPCE1"},
      {17, "PDF-417"},
      {19, "Code 39 Full ASCII"},
      {21, "Trioptic Code 39"},
      {22, "Bookland"},
      {23, "Coupon"},
      {25, "ISBT-128"},
      {27, "Data Matrix"},
      {28, "QR code"},
      {29, "Composite"},
      {30, "Postnet (US)"},
      {32, "Code 32"},
      {33, "ISBT-128 concatenated"},
      {34, "Postal (Japan)"},
      {35, "Postal (Australia)"},
      {36, "Signature"},
      {38, "Postbar (Canada)"},
      {39, "Postal (UK)"},
      {40, "Macro PDF"},
      {48, "RSS-14"},
      {49, "RSS limited"},
      {50, "RSS Expanded"},
      {72, "UPCA+2"},
      {73, "UPCE+2"},
      {74, "EAN-8+2"},
      {75, "EAN-13+2"},
      {80, "UPCE1+2"},
      {136, "UPCA+5"},
      {137, "UPCE+5"},
      {138, "EAN-8+5"},
      {139, "EAN-13+5"},
      {144, "UPCE1+5"},
  };
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const auto it = named.find(byte);
    EXPECT_EQ(symbology_name(static_cast<std::uint8_t>(byte)),
              it == named.end() ? std::string_view("Unknown,") : it->second);
  }
}

// Checks both the decoded struct and its JSON; at both object levels the expected JSON lists the
// keys in alphabetical order.
TEST(GetBarcodesReplyTest, DecodesTheWorkedExample) {
  const auto decoded =
      parse_get_barcodes_reply(payload({record(11, "4006381333931", kMay17At0930)}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded,
            (GetBarcodes{"0102030405060708", {{"4006381333931", kMay17At0930Ms, "EAN-13"}}}));
  EXPECT_EQ(json::write(serialize_get_barcodes(*decoded)),
            R"({"codes":[{"code":"4006381333931","symbol":"EAN-13","timestamp":1684315800000}],)"
            R"("serial":"0102030405060708"})");
}

// Results keep the payload's order. An empty code, a code with an embedded zero byte, symbology 0
// and codes with two-byte and four-byte UTF-8 sequences all decode. The embedded zero survives, so
// code length comes from the length byte and not from a terminator. The first record is the leap
// day 2024-02-29 at 23:59:59.
TEST(GetBarcodesReplyTest, KeepsTheScannersOrderAndEveryKindOfCode) {
  const Bytes bytes = payload({
      record(3, "ABC-123", pack(2024, 2, 29, 23, 59, 59)),
      record(28, "", kMay17At0930),
      record(1, std::string_view("A\0B", 3), kMay17At0930),
      record(0, "x", kMay17At0930),
      record(11, "4006381333931", kMay17At0930),
      record(28,
             "Gr\xC3\xBC\xC3\x9F"
             "e \xF0\x9F\x98\x80",
             kMay17At0930),
  });
  const auto decoded = parse_get_barcodes_reply(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  const std::vector<Barcode> expected = {
      {"ABC-123", 1709251199000, "Code 128"},
      {"", kMay17At0930Ms, "QR code"},
      {std::string("A\0B", 3), kMay17At0930Ms, "Code 39"},
      {"x", kMay17At0930Ms, "Unknown,"},
      {"4006381333931", kMay17At0930Ms, "EAN-13"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       kMay17At0930Ms, "QR code"},
  };
  EXPECT_EQ(decoded->codes, expected);
}

// Exactly eight bytes is a serial with no records. The serial is written as two lowercase hex
// digits per byte, so 0x00 becomes "00".
TEST(GetBarcodesReplyTest, SerialOnlyGivesNoCodes) {
  const auto decoded =
      parse_get_barcodes_reply(Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x0A, 0xF0});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(json::write(serialize_get_barcodes(*decoded)),
            R"({"codes":[],"serial":"deadbeef00010af0"})");
}

// Only symbologies 11, 75 and 139 with a code that starts with "978" become "ISBN", and "978"
// alone is enough. A code starting with "979", a shorter code, an empty code, or one with "978"
// not at the start keeps its EAN name. Other symbologies keep their own names even with a "978"
// prefix.
TEST(GetBarcodesReplyTest, EanThirteenCodesFromBooklandAreIsbns) {
  struct Case {
    std::uint8_t symbology;
    std::string_view code;
    std::string_view symbol;
  };
  const Case cases[] = {
      {11, "9783161484100", "ISBN"},
      {75, "9783161484100", "ISBN"},
      {139, "9783161484100", "ISBN"},
      {11, "978", "ISBN"},
      {10, "9783161484100", "EAN-8"},
      {74, "9783161484100", "EAN-8+2"},
      {3, "9783161484100", "Code 128"},
      {11, "9793161484100", "EAN-13"},
      {11, "97", "EAN-13"},
      {11, "", "EAN-13"},
      {11, "0978316148410", "EAN-13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.symbology) + " " + std::string(c.code));
    const auto decoded =
        parse_get_barcodes_reply(payload({record(c.symbology, c.code, kMay17At0930)}));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->codes.size(), 1u);
    EXPECT_EQ(decoded->codes[0].symbol, c.symbol);
  }
}

// 0x440 is year 0 (2000), month 1, day 1. 0xEFBBFF3F sets year 63, month 12, day 31, 23:59:59; six
// year bits cannot go past 2063. 2000 is a leap year, so 29 February of that year is accepted.
TEST(GetBarcodesReplyTest, PackedDateTimesAsMillisecondsSinceTheEpoch) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0x00000440, 946684800000},   // 2000-01-01 00:00:00
      {0xEFBBFF3F, 2966371199000},  // 2063-12-31 23:59:59
      {pack(2024, 2, 29), 1709164800000}, {pack(2000, 2, 29), 951782400000},
      {kMay17At0930, kMay17At0930Ms},
  };
  for (const auto& [packed, milliseconds] : cases) {
    SCOPED_TRACE(packed);
    const auto decoded = parse_get_barcodes_reply(payload({record(11, "1", packed)}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->codes.at(0).timestamp, milliseconds);
  }
}

// 60 << 26 is 0xF0000000; combined with the valid 0x440 date, only the second field is out of
// range. 63 is the most that six bits hold. All fields here fit their bits, so each rejection
// comes from a calendar check, not an overflow. All zero fails on month 0 and day 0, and 2023 is
// not a leap year.
TEST(GetBarcodesReplyTest, RejectsImpossibleDateTimes) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"all zero", 0x00000000},
      {"29 February 2023", pack(2023, 2, 29)},
      {"31 April", pack(2023, 4, 31)},
      {"second 60", 0xF0000440},
      {"second 63", 0xFC000440},
      {"second 60, rest invalid too", 0xF0000000},
      {"the largest value", 0xFFFFFFFF},
      {"hour 24", pack(2023, 5, 17, 24)},
      {"minute 60", pack(2023, 5, 17, 0, 60)},
      {"month 13", pack(2023, 13, 1)},
      {"day 0", pack(2023, 5, 0)},
  };
  for (const auto& [name, packed] : cases) {
    SCOPED_TRACE(name);
    const auto decoded = parse_get_barcodes_reply(payload({record(11, "4006381333931", packed)}));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), Error("barcode has invalid timestamp"));
  }
}

// A bad record fails the whole reply, and valid records before it are not returned. Fewer than
// eight bytes fails at the serial with the command-level message. The lone 0x05 claims five bytes
// and none follow, and 0x12 claims 18 when only three follow. Length 4 and length 0 are too short
// even though the bytes are present, because the shortest record is 5. The UTF-8 case with
// date-time 0 shows that the code is checked before the date-time. The overlong C0 80 and the
// surrogate ED A0 80 are rejected as well.
TEST(GetBarcodesReplyTest, FirstMalformedRecordFailsTheWholeReply) {
  const Bytes valid = record(11, "4006381333931", kMay17At0930);
  const char* const kPastTheEnd = "barcode record reaches past the end of the reply";
  const char* const kTooShort = "barcode record is too short";
  const char* const kNotUtf8 = "barcode is not valid UTF-8";
  struct Case {
    const char* name;
    Bytes payload;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "received malformed response for get_barcodes command."},
      {"seven bytes",
       {1, 2, 3, 4, 5, 6, 7},
       "received malformed response for get_barcodes command."},
      {"a lone byte after a record", payload({valid, {0x05}}), kPastTheEnd},
      {"length past the end", payload({valid, Bytes{0x12, 0x0B, 0x34, 0x30}}), kPastTheEnd},
      {"length 4", payload({valid, Bytes{0x04, 0x0B, 0x01, 0xE4, 0xC5}}), kTooShort},
      {"length 0", payload({Bytes{0x00}}), kTooShort},
      {"stray bytes after a record", payload({valid, Bytes{0x00, 0x00}}), kTooShort},
      {"invalid UTF-8 after a valid record", payload({valid, record(11, "40\xFF", kMay17At0930)}),
       kNotUtf8},
      {"UTF-8 tested before the date-time", payload({record(11, "\xC3", 0)}), kNotUtf8},
      {"overlong encoding", payload({record(28, "\xC0\x80", kMay17At0930)}), kNotUtf8},
      {"surrogate", payload({record(28, "\xED\xA0\x80", kMay17At0930)}), kNotUtf8},
      {"bad date-time after a valid record", payload({valid, record(11, "1", 0)}),
       "barcode has invalid timestamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = parse_get_barcodes_reply(c.payload);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), Error(c.message));
  }
}

TEST(GetBarcodesReplyTest, LengthBytesAtTheEndOfThePayload) {
  // Each payload is decoded twice: as a copy of its own (a read past its end is a heap overflow
  // under AddressSanitizer), and as the front of a longer buffer whose next bytes would complete
  // the cut record (a read past the end decodes them instead of failing).
  const Bytes valid = record(11, "4006381333931", kMay17At0930);
  const Bytes empty_code = record(28, "", kMay17At0930);
  // valid_cut drops the last byte, so its length byte of 18 claims one more byte than the 17 that
  // follow.
  const Bytes valid_cut(valid.begin(), valid.end() - 1);
  const Bytes empty_code_cut(empty_code.begin(), empty_code.end() - 1);
  const Barcode decoded_valid{"4006381333931", kMay17At0930Ms, "EAN-13"};
  const Barcode decoded_empty_code{"", kMay17At0930Ms, "QR code"};
  const char* const kPastTheEnd = "barcode record reaches past the end of the reply";
  struct Case {
    const char* name;
    Bytes payload;
    Bytes after;
    std::vector<Barcode> codes;
    const char* message;  // null when the payload is good
  };
  // "Bytes left" counts the length byte: the whole 19-byte valid record is left, and its length of
  // 18 reaches exactly to the end.
  const Case cases[] = {
      {"length = bytes left - 1", payload({valid}), valid, {decoded_valid}, nullptr},
      {"second record, length = bytes left - 1",
       payload({valid, valid}),
       valid,
       {decoded_valid, decoded_valid},
       nullptr},
      {"shortest record, length = bytes left - 1",
       payload({empty_code}),
       valid,
       {decoded_empty_code},
       nullptr},
      {"length = bytes left", payload({valid_cut}), {valid.back(), 0x00}, {}, kPastTheEnd},
      {"second record, length = bytes left",
       payload({valid, valid_cut}),
       {valid.back(), 0x00},
       {},
       kPastTheEnd},
      {"shortest record, length = bytes left",
       payload({empty_code_cut}),
       {empty_code.back(), 0x00},
       {},
       kPastTheEnd},
      {"length byte alone",
       payload({Bytes{valid.front()}}),
       Bytes(valid.begin() + 1, valid.end()),
       {},
       kPastTheEnd},
      {"serial one byte short",
       Bytes{1, 2, 3, 4, 5, 6, 7},
       {8},
       {},
       "received malformed response for get_barcodes command."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // own is a fresh buffer of exactly the payload's size, while the guarded span ends at the same
    // point but has the bytes of c.after right behind it in memory.
    const Bytes own(c.payload.begin(), c.payload.end());
    Bytes guarded = c.payload;
    guarded.insert(guarded.end(), c.after.begin(), c.after.end());
    const std::pair<const char*, std::span<const std::uint8_t>> inputs[] = {
        {"own copy", own},
        {"front of a longer buffer", std::span(guarded).first(c.payload.size())}};
    for (const auto& [where, input] : inputs) {
      SCOPED_TRACE(where);
      const auto decoded = parse_get_barcodes_reply(input);
      if (c.message == nullptr) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(decoded->codes, c.codes);
      } else {
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), Error(c.message));
      }
    }
  }
}

TEST(ClearBarcodesTest, IsTheEmptyObject) {
  EXPECT_EQ(json::write(serialize_clear_barcodes(ClearBarcodes{})), "{}");
}

}  // namespace
}  // namespace velmora::scanner::replies
