// Runs one card offload and prints its CardReport as JSON, so the engine can
// be tried from a shell:
//
//   offload_card_json CARD DEST [DEST...] [--layout PATTERN] [--media-only]
//                     [--client X] [--project X] [--date YYYY-MM-DD]
//                     [--camera X] [--card X] [--label X]
//
// Progress goes to standard error; the exit status is 0 for a report, 1 for
// a failed run (its sentence on standard error), 2 for bad arguments.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.h"
#include "common/text.h"
#include "engine/card/offload_card.h"

namespace fs = std::filesystem;
using offload_core::card::CardReport;

namespace {

// Keys keep the order they are assigned in, because ordered_json does not sort them. Paths go
// through path_text or rel_name, which put U+FFFD in place of ill-formed bytes; dump() would throw
// on text that is not valid UTF-8.
nlohmann::ordered_json report_json(const CardReport& r) {
  nlohmann::ordered_json j;
  j["card_folder"] = velk::path_text(r.card_folder);
  // Set to an array up front so that an empty list still prints as [] and not as null.
  j["destinations"] = nlohmann::json::array();
  for (const auto& d : r.destinations) j["destinations"].push_back(velk::path_text(d));
  j["statuses"] = r.statuses;
  j["hung"] = r.hung;
  j["safety"] = r.safety;
  j["bytes"] = r.bytes;
  j["skipped"] = r.skipped;
  j["filtered"] = r.filtered;
  j["media_only"] = r.media_only;
  j["clip_files"] = r.clip_files;
  j["renamed_bundles"] = r.renamed_bundles;
  j["left_on_card"] = r.left_on_card;
  j["warnings"] = r.warnings;
  j["files"] = nlohmann::json::array();
  for (const auto& f : r.files) {
    nlohmann::ordered_json fj;
    fj["path"] = velk::rel_name(f.path);
    fj["bytes"] = f.bytes;
    // Written as 32 hex digits, since a JSON number has no dependable room for 128 bits.
    fj["hash"] = velk::hash_text(f.hash);
    fj["verified"] = f.verified;
    j["files"].push_back(std::move(fj));
  }
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  offload_core::card::Layout layout;
  // Fixed defaults, so runs without --date, --camera or --card fill in the same values whatever
  // the day.
  layout.date = "2024-01-01";
  layout.camera = "Camera";
  layout.card = "Card";
  std::string pattern;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own i past the value, so the value is not read again as a path. It is taken
    // as it stands, even when it starts with dashes; an option at the very end gets empty text.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--media-only") layout.media_only = true;
    else if (a == "--layout") pattern = next();
    else if (a == "--client") layout.client = next();
    else if (a == "--project") layout.project = next();
    else if (a == "--date") layout.date = next();
    else if (a == "--camera") layout.camera = next();
    else if (a == "--card") layout.card = next();
    else if (a == "--label") layout.label = next();
    else if (a.starts_with("--")) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else positional.push_back(a);
  }
  if (positional.size() < 2) {
    std::fprintf(stderr, "usage: offload_card_json CARD DEST [DEST...] [options]\n");
    return 2;
  }
  // The pattern is parsed before the engine is called, so a bad one ends with status 2 and nothing
  // copied.
  auto parsed = offload_core::layout::LayoutTemplate::parse(pattern);
  if (!parsed) {
    std::fprintf(stderr, "the folder layout cannot be used: %s\n", parsed.error().message.c_str());
    return 2;
  }
  layout.layout_template = std::move(*parsed);
  // The first path is the card; the rest are destinations in the order given.
  std::vector<fs::path> dests(positional.begin() + 1, positional.end());
  std::atomic<bool> stop{false};
  offload_core::offload::PauseGate gate;
  // Indexed by the engine's phase number, so the order matters. The mask below keeps the index
  // within these four names.
  const char* phases[] = {"copying", "verifying", "checking", "paused"};
  auto progress = [&](const offload_core::card::CardProgress& p) {
    std::fprintf(stderr, "%s %llu/%llu files, %llu/%llu bytes %s\n", phases[p.phase & 3],
                 static_cast<unsigned long long>(p.done_files), static_cast<unsigned long long>(p.total_files),
                 static_cast<unsigned long long>(p.done_bytes), static_cast<unsigned long long>(p.total_bytes),
                 p.current_file.c_str());
  };
  // The layout is moved into the call and must not be read afterwards.
  auto report = offload_core::card::offload_card_inner(positional[0], dests, std::move(layout), progress, stop, gate, {});
  if (!report) {
    std::fprintf(stderr, "%s%s\n", report.error().is_stop() ? "[stopped] " : "", report.error().message.c_str());
    return 1;
  }
  // Standard output carries nothing but the JSON, so it can be piped straight into another tool.
  std::printf("%s\n", report_json(*report).dump(2).c_str());
  return 0;
}
