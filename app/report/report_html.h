// The session report as one self-contained HTML page for one destination:
// the verdict in words, colour and a dial, the session's facts, every
// destination and card, what to check, and a second page listing every
// file this destination holds, read back from the cards' proof files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/report/session_report.h"

namespace offload_app::report {

// What a rendering takes from outside the request.
struct RenderEnv {
  std::string_view geist;       // the sans-serif font file (WOFF2)
  std::string_view geist_mono;  // the monospaced font file (WOFF2)
  std::int64_t now_secs = 0;    // UTC clock, for a missing stamp or time
  std::string operator_name;
  std::string site_domain;  // the maker's domain, for the product and guide links
};

// The environment of a real rendering: the embedded fonts, the clock, the
// operator and the built-in site.
RenderEnv live_render_env();

// Who made the report: COMPUTERNAME, else HOSTNAME (each only when valid
// UTF-8 and not blank), else this machine's name as the hash lists record it.
std::string operator_name();

// The report page for the destination at dest_index (skipped destinations
// counted). Reads "checksums.csv" and "paths.tsv" of each card's folder on
// that destination; writes nothing and never fails: what it cannot read, it
// leaves out.
std::string render_html(const SessionReport& report, std::size_t dest_index, const RenderEnv& env);
std::string render_html(const SessionReport& report, std::size_t dest_index);

}  // namespace offload_app::report
