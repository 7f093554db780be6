/*
 * Decodes the get-time reply into the scanner's clock, taken as UTC to whole seconds, alongside
 * the computer's clock, and gives the drift between the two in milliseconds.
 */
#include "scanner/replies/get_time.h"

namespace velmora::scanner::replies {
namespace {

constexpr std::size_t kPayloadSize = 7;
constexpr std::uint8_t kMarker = 0x06;
constexpr std::string_view kMalformed = "received malformed response for get_time command.";

}  // namespace

Expected<GetTime> parse_get_time_reply(std::span<const std::uint8_t> payload, const Clock& now) {
  using namespace std::chrono;
  if (payload.empty() || payload[0] != kMarker) {
    return fail(std::string(kMalformed));
  }
  const system_clock::time_point current = now();
  if (payload.size() < kPayloadSize) {
    return fail(std::string(kMalformed));
  }
  const unsigned second = payload[1];
  const unsigned minute = payload[2];
  const unsigned hour = payload[3];
  // Bytes 1 to 6 hold second, minute, hour, day, month and years past 2000, and ok() turns away
  // month 0, day 31 of a 30-day month and 29 February outside leap years.
  const year_month_day date{year{2000 + payload[6]}, month{payload[5]}, day{payload[4]}};
  if (!date.ok() || second > 59 || minute > 59 || hour > 23) {
    return fail("scanner has invalid timestamp");
  }
  const sys_seconds scanner = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return GetTime{scanner, current};
}

std::int64_t time_drift(const GetTime& reading) {
  using namespace std::chrono;
  const auto current = floor<milliseconds>(reading.current_time);
  // A current time of 10:00:05.7309 against a scanner time of 10:00:03 floors to 10:00:05.730 and
  // gives 2730.
  return static_cast<std::int64_t>((current - reading.scanner_time).count());
}

}  // namespace velmora::scanner::replies
