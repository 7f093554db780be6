// Any payload through the three reply decoders: no crash, and what decodes keeps the records'
// promises (hexadecimal serials, well-formed UTF-8, whole seconds, static symbology names).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "json/writer.h"
#include "scanner/replies/barcodes.h"
#include "scanner/replies/get_time.h"
#include "scanner/replies/interrogate.h"
#include "support/text.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Exactly 16 characters, each a lowercase hexadecimal digit; an uppercase letter fails the check.
bool is_serial(const std::string& serial) {
  return serial.size() == 16 && serial.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::span<const std::uint8_t> payload(data, size);

  if (const auto identity = scanner::replies::parse_interrogate_reply(payload)) {
    // A decoded identity must come from a payload of at least 18 bytes; writing its JSON only has
    // to finish without a crash.
    require(size >= 18 && is_serial(identity->serial) && is_valid_utf8(identity->sw_version));
    (void)json::write(scanner::replies::serialize_interrogate(*identity));
  }

  // A fixed clock makes current_time comparable exactly and the drift predictable: a scanner time
  // of 1,699,999,999 s gives 1,700,000,000,000 minus 1,699,999,999,000, that is 1,000 ms.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  if (const auto reading = scanner::replies::parse_get_time_reply(payload, [now] { return now; })) {
    require(size >= 7 && reading->current_time == now);
    const auto drift = scanner::replies::time_drift(*reading);
    const auto scanner_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        reading->scanner_time.time_since_epoch());
    require(drift == 1'700'000'000'000 - scanner_ms.count());
  }

  if (const auto barcodes = scanner::replies::parse_get_barcodes_reply(payload)) {
    require(is_serial(barcodes->serial));
    // The codes must account for the whole payload: 8 bytes before them and 6 per code besides its
    // text, so two codes of 5 and 10 bytes need 8 + 11 + 16 = 35 bytes.
    std::size_t used = 8;
    for (const auto& barcode : barcodes->codes) {
      require(is_valid_utf8(barcode.code) && barcode.timestamp % 1000 == 0);
      require(barcode.timestamp >= 946'684'800'000 && barcode.timestamp <= 2'966'371'199'000);
      require(!barcode.symbol.empty());
      used += barcode.code.size() + 6;
    }
    require(used == size);
    (void)json::write(scanner::replies::serialize_get_barcodes(*barcodes));
  }
  return 0;
}
