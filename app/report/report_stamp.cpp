/*
 * Makes the stamp, id and time line of a report from the operator's own clock text when it is
 * usable, and otherwise from now_secs read as UTC. The id is cut from the stamp, so the two agree
 * when given the same arguments.
 */
#include "app/report/report_stamp.h"

#include <cstdio>

#include "common/time.h"
#include "common/white_space.h"

namespace offload_app::report {
namespace {

bool all_digits(std::string_view s) {
  // An empty view passes, so valid_stamp has to check the length itself.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string utc_stamp(std::int64_t now_secs) {
  const velk::CivilTime t = velk::civil_from_unix(now_secs);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace

bool valid_stamp(std::string_view stamp) {
  return stamp.size() == 15 && all_digits(stamp.substr(0, 8)) && stamp[8] == '-' && all_digits(stamp.substr(9));
}

std::string report_stamp(std::string_view local_stamp, std::int64_t now_secs) {
  return valid_stamp(local_stamp) ? std::string(local_stamp) : utc_stamp(now_secs);
}

std::string report_id(std::string_view local_stamp, std::int64_t now_secs) {
  // Thirteen characters drop the seconds: "20250102-030405" gives "VELK-20250102-0304", and
  // reports made within one minute share an id.
  return "VELK-" + report_stamp(local_stamp, now_secs).substr(0, 13);
}

std::string time_line(std::string_view local_time, std::int64_t now_secs) {
  std::string_view trimmed = velk::trim_white_space(local_time);
  if (!trimmed.empty()) return std::string(trimmed);
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const velk::CivilTime t = velk::civil_from_unix(now_secs);
  char buf[80];
  // The escaped bytes are the middle dot in UTF-8.
  std::snprintf(buf, sizeof buf, "%u %s %04d \xC2\xB7 %02u:%02u UTC", t.day, kMonths[t.month - 1], t.year, t.hour,
                t.minute);
  return buf;
}

}  // namespace offload_app::report
