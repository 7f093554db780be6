/*
 * Reads the battery state, serial and software version from the interrogate reply and renders them
 * as a JSON object with the same three keys.
 */
#include "scanner/replies/interrogate.h"

#include "support/text.h"

namespace velmora::scanner::replies {
namespace {

constexpr std::size_t kPayloadSize = 18;
constexpr std::uint8_t kBatteryLow = 0x16;

}  // namespace

Expected<Interrogate> parse_interrogate_reply(std::span<const std::uint8_t> payload) {
  // Only the length is checked: byte 0 is not read, and bytes past the eighteenth are ignored.
  if (payload.size() < kPayloadSize) {
    return fail("received malformed response for interrogate command.");
  }
  return Interrogate{
      .battery_low = payload[1] == kBatteryLow,
      .serial = hex_lower(payload.subspan(2, 8)),
      .sw_version = decode_utf8_lossy(payload.subspan(10, 8)),
  };
}

json::Value serialize_interrogate(const Interrogate& interrogate) {
  return json::Value::object({
      {"battery_low", interrogate.battery_low},
      {"serial", interrogate.serial},
      {"sw_version", interrogate.sw_version},
  });
}

}  // namespace velmora::scanner::replies
