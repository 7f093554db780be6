// The scanner's clock from the get-time reply, and how far the computer's clock is ahead of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "support/expected.h"

namespace velmora::scanner::replies {

// The computer's current UTC time; replaced in tests.
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct GetTime {
  std::chrono::sys_seconds scanner_time;  // the scanner's date-time taken as UTC
  std::chrono::system_clock::time_point current_time;
  friend bool operator==(const GetTime&, const GetTime&) = default;
};

// Reads `now` once, after the header byte has been checked, so that the transfer and the final
// read time-out of the exchange fall into the drift.
Expected<GetTime> parse_get_time_reply(std::span<const std::uint8_t> payload, const Clock& now);

// Milliseconds by which the current time (its fraction of a millisecond dropped) is ahead of
// the scanner's time; negative when the scanner is ahead.
std::int64_t time_drift(const GetTime& reading);

}  // namespace velmora::scanner::replies
