// The report stamp that names report files ("YYYYMMDD-HHMMSS", the
// operator's clock), the report id and the time line printed on a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace offload_app::report {

// Exactly 15 bytes: eight ASCII digits, "-", six ASCII digits. The digits
// are not checked as a calendar date.
bool valid_stamp(std::string_view stamp);

// The request's stamp when valid, else the UTC time of now_secs in that shape.
std::string report_stamp(std::string_view local_stamp, std::int64_t now_secs);

// "VELK-" and the date, "-", hour and minute of the stamp (or of now in UTC).
std::string report_id(std::string_view local_stamp, std::int64_t now_secs);

// The operator's local time text, trimmed, when anything is left; else
// now in UTC as "2 January 2025 · 03:04 UTC".
std::string time_line(std::string_view local_time, std::int64_t now_secs);

}  // namespace offload_app::report
