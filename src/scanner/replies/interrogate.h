// The scanner's identity from the interrogate reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "json/value.h"
#include "support/expected.h"

namespace velmora::scanner::replies {

struct Interrogate {
  bool battery_low = false;
  std::string serial;      // 16 lowercase hexadecimal digits
  std::string sw_version;  // eight bytes decoded as UTF-8 with replacement, nothing trimmed
  friend bool operator==(const Interrogate&, const Interrogate&) = default;
};

Expected<Interrogate> parse_interrogate_reply(std::span<const std::uint8_t> payload);
json::Value serialize_interrogate(const Interrogate& interrogate);

}  // namespace velmora::scanner::replies
