// The scanner's stored scans from the get-barcodes reply, the symbology table, and the record of
// a successful clear.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "support/expected.h"

namespace velmora::scanner::replies {

struct Barcode {
  std::string code;
  std::int64_t timestamp = 0;  // milliseconds since 1970-01-01 UTC
  std::string_view symbol;     // always one of the static names of symbology_name, or "ISBN"
  friend bool operator==(const Barcode&, const Barcode&) = default;
};

struct GetBarcodes {
  std::string serial;  // 16 lowercase hexadecimal digits
  std::vector<Barcode> codes;
  friend bool operator==(const GetBarcodes&, const GetBarcodes&) = default;
};

struct ClearBarcodes {};

// "Unknown," for every byte without a name.
std::string_view symbology_name(std::uint8_t symbology);

// No partial result: the first malformed record fails the whole reply.
Expected<GetBarcodes> parse_get_barcodes_reply(std::span<const std::uint8_t> payload);

json::Value serialize_barcode(const Barcode& barcode);
json::Value serialize_get_barcodes(const GetBarcodes& barcodes);
json::Value serialize_clear_barcodes(const ClearBarcodes& cleared);

}  // namespace velmora::scanner::replies
