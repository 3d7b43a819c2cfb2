// Writing the session reports: one HTML page per destination drive, into
// every session folder the run used on that drive, never over a file that
// is already there and never half-written under its final name.
#pragma once

#include <cstdint>
#include <functional>

#include "app/report/report_html.h"
#include "app/report/session_report.h"
#include "common/result.h"

namespace offload_app::report {

// How one destination's page is rendered (tests pass a fixed environment).
using Renderer = std::function<std::string(const SessionReport&, std::size_t dest_index)>;

// The reports for every destination that was not skipped. Problems (a
// refused or missing folder, a failed write) do not stop the walk; the call
// fails only when no report was written: with the problems joined by "; ",
// or "no destination received footage, so there is nothing to report".
// Blocks on the destination drives.
velk::Result<Written> write_session_report(const SessionReport& report);
velk::Result<Written> write_session_report(const SessionReport& report, std::int64_t now_secs,
                                           const Renderer& render);

}  // namespace offload_app::report
