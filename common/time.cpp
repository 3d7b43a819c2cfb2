/*
 * Converts between UNIX seconds and calendar fields, and formats or checks the texts made from
 * them. Both directions count in 400-year eras of 146097 days whose years begin on 1 March, so a
 * leap day is the last day of its year and needs no special case. The two functions that write
 * text go through civil_from_unix, and nothing here keeps state.
 */
#include "common/time.h"

#include <chrono>
#include <cstdio>

namespace velk {

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  // Howard Hinnant's days_from_civil.
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Integer division rounds toward zero, so a negative year is shifted first to keep yoe within 0
  // to 399: y = -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilTime civil_from_unix(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Turns the truncated division into a floor for times before 1970: -1 becomes day -1 with
  // remainder 86399, which reads 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Howard Hinnant's civil_from_days.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t;
  t.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  t.month = m;
  t.day = d;
  t.hour = static_cast<unsigned>(rem / 3600);
  t.minute = static_cast<unsigned>(rem % 3600 / 60);
  t.second = static_cast<unsigned>(rem % 60);
  return t;
}

std::int64_t unix_from_civil(const CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string utc_date_text(std::int64_t secs) {
  CivilTime t = civil_from_unix(secs);
  char buf[32];
  // The 4 in %04d is a minimum width, so year 10000 gives 11 characters, which is_date_text
  // refuses.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
  return buf;
}

bool is_date_text(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 4 || i == 7;
    if (dash_place ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::string utc_iso8601(std::int64_t secs) {
  CivilTime t = civil_from_unix(secs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

UnixTime now_unix() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  // Keeps the remainder from 0 to 999999999 before the unsigned cast: one nanosecond before the
  // epoch gives secs -1 and nanos 999999999.
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(rem)};
}

}  // namespace velk
