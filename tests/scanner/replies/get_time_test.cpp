/*
 * Checks parse_get_time_reply, which reads a reply made of marker 06 and six one-byte clock fields
 * into a reading. The reading pairs the scanner's time with the current time from an injected
 * Clock. It also checks time_drift, which gives the difference between those two times in
 * milliseconds. Every reading here uses a fixed clock, so current_time and the drift come out
 * exact. Bad replies give one of two errors: a wrong marker or a short payload is malformed, and a
 * field out of range is an invalid timestamp.
 */
#include "scanner/replies/get_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmora::scanner::replies {
namespace {

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

// Midnight in system_clock time, with no zone offset. Every expected scanner time is built on it,
// so a run under a non-UTC TZ that still passes shows the fields are not read as local time.
constexpr sys_days kMay17 = sys_days(year{2023} / 5 / 17);

Clock fixed(system_clock::time_point at) {
  // The lambda keeps its own copy of the instant and returns it on each call, so the reading's
  // current_time equals the case's now exactly.
  return [at] { return at; };
}

// Payload 06, second, minute, hour, day, month, year - 2000.
Bytes clock_payload(unsigned second, unsigned minute, unsigned hour, unsigned day, unsigned month,
                    unsigned year_offset) {
  return {0x06,
          static_cast<std::uint8_t>(second),
          static_cast<std::uint8_t>(minute),
          static_cast<std::uint8_t>(hour),
          static_cast<std::uint8_t>(day),
          static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(year_offset)};
}

// The runs under another TZ show something only while the zone is known: the C library takes an
// unknown zone name for UTC without a word. The zones those runs name are never at UTC.
TEST(TimeZoneTest, AZoneNamedInTzIsInForce) {
  const char* zone = std::getenv("TZ");
  // With TZ unset, empty or UTC, the run is already at UTC and there is nothing to confirm.
  if (zone == nullptr || std::string_view(zone).empty() || std::string_view(zone) == "UTC") {
    return;
  }
  ::tzset();
  // tzset above loads TZ, because localtime_r need not do that itself. Any instant serves: a zero
  // offset here means the zone resolved to UTC.
  const time_t at = system_clock::to_time_t(kMay17 + 9h + 30min);
  tm local{};
  ASSERT_NE(::localtime_r(&at, &local), nullptr);
  EXPECT_NE(local.tm_gmtoff, 0) << "TZ=" << zone << " is not installed";
}

TEST(GetTimeReplyTest, DriftIsCurrentTimeMinusScannerTime) {
  const Bytes payload{0x06, 0x1E, 0x0F, 0x0A, 0x11, 0x05, 0x17};
  const sys_seconds scanner = kMay17 + 10h + 15min + 30s;
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::int64_t drift;
  };
  // Drift is now minus scanner time, cut to whole milliseconds with the sign kept. A reading 1.25
  // s later gives 1250, and 0.75 s earlier gives -750. A reading 999.6 ms later gives 999, not
  // 1000, so the sub-millisecond part is dropped rather than rounded.
  const Case cases[] = {
      {"behind by 1.25 s", kMay17 + 10h + 15min + 31s + 250ms, 1250},
      {"ahead by 0.75 s", kMay17 + 10h + 15min + 29s + 250ms, -750},
      {"fraction of a millisecond dropped", kMay17 + 10h + 15min + 30s + 999600us, 999},
      {"same second", kMay17 + 10h + 15min + 30s, 0},
      {"ahead by less than a second", kMay17 + 10h + 15min + 29s + 999ms, -1},
      {"a day behind", kMay17 + 24h + 10h + 15min + 30s + 1ms, 86400001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reading = parse_get_time_reply(payload, fixed(c.now));
    ASSERT_TRUE(reading.has_value()) << reading.error().message();
    EXPECT_EQ(reading->scanner_time, scanner);
    EXPECT_EQ(reading->current_time, c.now);
    EXPECT_EQ(time_drift(*reading), c.drift);
  }
}

TEST(GetTimeReplyTest, AcceptsEveryValidDateOfTheCentury) {
  struct Case {
    const char* name;
    Bytes payload;
    sys_seconds expected;
  };
  // Extra bytes follow the seven fields, and the reading must still be the seven-byte one.
  Bytes longer = clock_payload(30, 15, 10, 17, 5, 23);
  longer.insert(longer.end(), {0xFF, 0x00, 0x3C});
  // The year is 2000 plus the byte, so byte 255 gives 2255. The year 2000 divides by 400 and is a
  // leap year, so 29 February is accepted for it.
  const Case cases[] = {
      {"29 February 2024", clock_payload(0, 0, 0, 29, 2, 24), sys_days(year{2024} / 2 / 29)},
      {"29 February 2000", clock_payload(0, 0, 0, 29, 2, 0), sys_days(year{2000} / 2 / 29)},
      {"year byte 255", clock_payload(59, 59, 23, 31, 12, 255),
       sys_days(year{2255} / 12 / 31) + 23h + 59min + 59s},
      {"bytes after the seventh ignored", longer, kMay17 + 10h + 15min + 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reading = parse_get_time_reply(c.payload, fixed(kMay17));
    ASSERT_TRUE(reading.has_value()) << reading.error().message();
    EXPECT_EQ(reading->scanner_time, c.expected);
  }
}

TEST(GetTimeReplyTest, RejectsImpossibleDatesAndTimes) {
  // Fields are checked as plain binary against their calendar ranges. 0x59 read as binary is 89,
  // above 59, so a clock that sent BCD is refused. The day depends on month and year: 31 April
  // fails, and 29 February fails in 2023 and in 2100, which divides by 100 but not by 400.
  const std::pair<const char*, Bytes> cases[] = {
      {"second 60", clock_payload(60, 15, 10, 17, 5, 23)},
      {"BCD second 0x59", clock_payload(0x59, 15, 10, 17, 5, 23)},
      {"minute 60", clock_payload(30, 60, 10, 17, 5, 23)},
      {"hour 24", clock_payload(30, 15, 24, 17, 5, 23)},
      {"31 April", clock_payload(0, 0, 0, 31, 4, 23)},
      {"29 February 2023", clock_payload(0, 0, 0, 29, 2, 23)},
      {"29 February 2100", clock_payload(0, 0, 0, 29, 2, 100)},
      {"day 0", clock_payload(0, 0, 0, 0, 5, 23)},
      {"month 0", clock_payload(0, 0, 0, 17, 0, 23)},
      {"month 13", clock_payload(0, 0, 0, 17, 13, 23)},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    const auto reading = parse_get_time_reply(payload, fixed(kMay17));
    ASSERT_FALSE(reading.has_value());
    EXPECT_EQ(reading.error(), Error("scanner has invalid timestamp"));
  }
}

TEST(GetTimeReplyTest, RejectsMalformedPayloads) {
  // A marker other than 06, or fewer than seven bytes, gives the malformed-response error and
  // never the timestamp error.
  const std::pair<const char*, Bytes> cases[] = {
      {"first byte not 06", {0x07, 0x1E, 0x0F, 0x0A, 0x11, 0x05, 0x17}},
      {"empty", {}},
      {"the marker alone", {0x06}},
      {"six bytes", {0x06, 0x1E, 0x0F, 0x0A, 0x11, 0x05}},
      // The length decides before the date is looked at.
      {"six bytes of nonsense", {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    const auto reading = parse_get_time_reply(payload, fixed(kMay17));
    ASSERT_FALSE(reading.has_value());
    EXPECT_EQ(reading.error(), Error("received malformed response for get_time command."));
  }
}

}  // namespace
}  // namespace velmora::scanner::replies
