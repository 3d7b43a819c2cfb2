// UTC calendar arithmetic on UNIX seconds. Only session reports use local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// A point in time as seconds and nanoseconds since 1970-01-01 UTC.
struct UnixTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};

struct CivilTime {
  int year = 1970;  // proleptic Gregorian
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

CivilTime civil_from_unix(std::int64_t secs);
std::int64_t unix_from_civil(const CivilTime& t);

// Days since 1970-01-01 for a calendar date, and back.
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

// "YYYY-MM-DD"
std::string utc_date_text(std::int64_t secs);
// True for text shaped like utc_date_text's: ten characters, digits with
// dashes at 4 and 7. The digits are not checked as a calendar date; such
// texts compare in date order as plain strings.
bool is_date_text(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string utc_iso8601(std::int64_t secs);

// Wall-clock now.
UnixTime now_unix();

}  // namespace velk
