/*
 * Decodes a get_barcodes payload: an 8-byte serial followed by length-prefixed records. Each
 * record holds a symbology byte, the code text and a packed date-time in its last four bytes. A
 * record that overruns the payload, is too short, has non-UTF-8 code text or has an impossible
 * timestamp fails the whole reply. An EAN-13 code beginning "978" is relabelled ISBN. The
 * serialize functions then build the JSON objects the page reads.
 */
#include "scanner/replies/barcodes.h"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "support/text.h"

namespace velmora::scanner::replies {
namespace {

// The leading serial bytes, rendered by hex_lower in the result.
constexpr std::size_t kSerialSize = 8;
// Length byte, symbology byte and packed date-time are what every record carries besides its
// code; the length byte counts all but itself.
constexpr std::size_t kShortestRecordLength = 5;

// Every symbology byte without a name below maps to this text, comma included.
constexpr std::string_view kUnknown = "Unknown,";
constexpr std::string_view kIsbn = "ISBN";

// The table covers all 256 byte values, so symbology_name can index it with any uint8_t without a
// range check.
constexpr std::array<std::string_view, 256> make_symbology_table() {
  std::array<std::string_view, 256> table{};
  for (auto& name : table) {
    name = kUnknown;
  }
  table[1] = "Code 39";
  table[2] = "Codabar";
  table[3] = "Code 128";
  table[4] = "D25";
  table[5] = "IATA";
  table[6] = "ITF";
  table[7] = "Code 93";
  table[8] = "UPCA";
  table[9] = "UPCE";
  table[10] = "EAN-8";
  table[11] = "EAN-13";
  table[12] = "Code 11";
  table[14] = "MSI";
  table[15] = "EAN-128";
  table[16] = "UPCE1";
  table[17] = "PDF-417";
  table[19] = "Code 39 Full ASCII";
  table[21] = "Trioptic Code 39";
  table[22] = "Bookland";
  table[23] = "Coupon";
  table[25] = "ISBT-128";
  table[27] = "Data Matrix";
  table[28] = "QR code";
  table[29] = "Composite";
  table[30] = "Postnet (US)";
  table[32] = "Code 32";
  table[33] = "ISBT-128 concatenated";
  table[34] = "Postal (Japan)";
  table[35] = "Postal (Australia)";
  table[36] = "Signature";
  table[38] = "Postbar (Canada)";
  table[39] = "Postal (UK)";
  table[40] = "Macro PDF";
  table[48] = "RSS-14";
  table[49] = "RSS limited";
  table[50] = "RSS Expanded";
  // Add-on variants: base byte + 64 for a two-digit add-on, + 128 for a five-digit one.
  table[72] = "UPCA+2";
  table[73] = "UPCE+2";
  table[74] = "EAN-8+2";
  table[75] = "EAN-13+2";
  table[80] = "UPCE1+2";
  table[136] = "UPCA+5";
  table[137] = "UPCE+5";
  table[138] = "EAN-8+5";
  table[139] = "EAN-13+5";
  table[144] = "UPCE1+5";
  return table;
}

constexpr std::array<std::string_view, 256> kSymbologies = make_symbology_table();

// Milliseconds since 1970-01-01 UTC of a packed date-time, or nothing when it names no valid
// date and time.
std::optional<std::int64_t> unpack_timestamp(std::uint32_t packed) {
  using namespace std::chrono;
  // From the low bits up: 6 bits of year after 2000, 4 of month, 5 of day, 5 of hour, 6 of minute,
  // and the top 6 bits of second. So the year ranges from 2000 to 2063.
  const unsigned year_offset = packed & 0x3F;
  const unsigned month_number = (packed >> 6) & 0x0F;
  const unsigned day_number = (packed >> 10) & 0x1F;
  const unsigned hour = (packed >> 15) & 0x1F;
  const unsigned minute = (packed >> 20) & 0x3F;
  const unsigned second = packed >> 26;
  const year_month_day date{year{static_cast<int>(2000 + year_offset)}, month{month_number},
                            day{day_number}};
  // The fields can hold impossible values: month 0 or 13 to 15, hour 24 to 31, minute or second 60
  // to 63. date.ok() also rejects day 0 and days past the month's end, such as day 31 in month 4,
  // so all of these give nothing.
  if (!date.ok() || second > 59 || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  // sys_days counts from the epoch in UTC; no time zone is applied.
  const sys_seconds at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

bool names_an_isbn(std::string_view symbol, std::string_view code) {
  // The match is by prefix, so "EAN-13+2" and "EAN-13+5" qualify as well.
  return symbol.starts_with("EAN-13") && code.starts_with("978");
}

}  // namespace

std::string_view symbology_name(std::uint8_t symbology) {
  return kSymbologies[symbology];
}

Expected<GetBarcodes> parse_get_barcodes_reply(std::span<const std::uint8_t> payload) {
  // A payload of exactly 8 bytes is valid and gives an empty list of codes.
  if (payload.size() < kSerialSize) {
    return fail("received malformed response for get_barcodes command.");
  }
  std::vector<Barcode> codes;
  std::span<const std::uint8_t> rest = payload.subspan(kSerialSize);
  while (!rest.empty()) {
    // The length byte counts the record minus itself, so each record spans length + 1 bytes.
    const std::size_t length = rest[0];
    // Checked before slicing, so a truncated last record fails instead of reading past the
    // payload. With length at most 255, length + 1 cannot overflow.
    if (length + 1 > rest.size()) {
      return fail("barcode record reaches past the end of the reply");
    }
    if (length < kShortestRecordLength) {
      return fail("barcode record is too short");
    }
    const std::span<const std::uint8_t> record = rest.first(length + 1);
    rest = rest.subspan(length + 1);

    std::string_view symbol = symbology_name(record[1]);
    // The code runs from record[2] up to the timestamp. For length 17 the record is 18 bytes: code
    // bytes 2 to 13 (17 - 5 = 12 bytes) and timestamp bytes 14 to 17.
    const std::string_view code(reinterpret_cast<const char*>(record.data() + 2),
                                length - kShortestRecordLength);
    if (!is_valid_utf8(code)) {
      return fail("barcode is not valid UTF-8");
    }
    // The last four bytes of the record, most significant first.
    const std::uint32_t packed = (std::uint32_t{record[length - 3]} << 24) |
                                 (std::uint32_t{record[length - 2]} << 16) |
                                 (std::uint32_t{record[length - 1]} << 8) | record[length];
    const std::optional<std::int64_t> timestamp = unpack_timestamp(packed);
    if (!timestamp) {
      return fail("barcode has invalid timestamp");
    }
    // The relabel happens after the symbology lookup, so only the name changes and the code text
    // is kept.
    if (names_an_isbn(symbol, code)) {
      symbol = kIsbn;
    }
    codes.push_back(Barcode{std::string(code), *timestamp, symbol});
  }
  return GetBarcodes{hex_lower(payload.first(kSerialSize)), std::move(codes)};
}

// Members are emplaced rather than listed, so that a long list of codes is moved, not copied.
json::Value serialize_barcode(const Barcode& barcode) {
  json::Object members;
  members.emplace("code", barcode.code);
  members.emplace("symbol", barcode.symbol);
  // The timestamp is in milliseconds since the epoch, as unpack_timestamp returns it.
  members.emplace("timestamp", barcode.timestamp);
  return json::Value(std::move(members));
}

json::Value serialize_get_barcodes(const GetBarcodes& barcodes) {
  json::Array codes;
  // Reserved for exactly one entry per parsed record.
  codes.reserve(barcodes.codes.size());
  for (const Barcode& barcode : barcodes.codes) {
    codes.push_back(serialize_barcode(barcode));
  }
  json::Object members;
  members.emplace("codes", std::move(codes));
  members.emplace("serial", barcodes.serial);
  return json::Value(std::move(members));
}

json::Value serialize_clear_barcodes(const ClearBarcodes& /*cleared*/) {
  // The clear reply carries no data, so the result is always an empty object.
  return json::Value(json::Object{});
}

}  // namespace velmora::scanner::replies
