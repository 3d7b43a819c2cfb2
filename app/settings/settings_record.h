// The persisted settings record: everything remembered between runs about the
// operator's choices, stored as the JSON object of "settings.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace offload_app::settings {

// A drive hidden from the tray. Both keys are required in the file.
struct HiddenDrive {
  std::string key;    // "vol:" + serial in lower-case hex, or "path:" + the drive's path
  std::string label;  // as the page passed it
  friend bool operator==(const HiddenDrive&, const HiddenDrive&) = default;
};

// One entry of the wrapped-card register. All keys but no_backup are required.
struct WrappedCard {
  std::string label;
  std::uint64_t size_bytes = 0;  // exact partition size
  std::string content;           // partition type as the system reports it
  std::uint64_t wrapped_at = 0;  // UNIX seconds
  bool no_backup = false;        // wrapped without a verified backup
  friend bool operator==(const WrappedCard&, const WrappedCard&) = default;
};

// A saved folder layout. Both keys are required in the file.
struct CustomLayout {
  std::string name;
  std::string pattern;  // layout template text
  friend bool operator==(const CustomLayout&, const CustomLayout&) = default;
};

// The 35 keys, in the order they are written. A default-constructed record is
// the record used when there is no readable file.
struct Settings {
  std::vector<std::string> destinations;
  std::vector<std::string> clients;
  std::vector<std::string> projects;
  std::string ntfy_topic;
  bool update_check = true;
  std::uint64_t last_update_check = 0;
  bool card_log = false;
  bool setup_done = false;
  std::vector<std::string> seen_features;
  std::string latest_seen;
  std::string latest_url;
  bool auto_queue = true;
  std::string queue_mode = "after";
  std::string cards_at_a_time = "one";
  std::string date_format;
  std::vector<HiddenDrive> hidden_drives;
  bool fake_format = false;
  std::vector<WrappedCard> wrapped_cards;
  std::vector<std::string> installers_offered;
  bool wrap_single_copy = false;
  std::string layout_preset = "full";
  std::string theme = "system";
  std::string surface = "flat";
  std::string custom_layout_name;
  std::string custom_layout_pattern;
  std::vector<CustomLayout> custom_layouts;
  std::vector<std::string> hidden_layouts;
  std::vector<std::string> usual_destinations;
  std::string card_contents = "full";
  std::string updates_email;
  bool updates_asked = false;
  std::uint64_t verified_offloads = 0;
  bool rated = false;
  std::uint64_t rate_asked_at = 0;
  std::string report_paper = "a4";

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads the record from JSON text (byte-order marks already removed). Keys
// the record does not know are skipped; a missing key takes its "missing"
// value (the default, except queue_mode which is left empty for the load
// upgrade). Unparsable, with the parser's message, when the text is not one
// JSON object, a key is given twice in one object, a known key holds a value
// of another type (null included; numbers must be non-negative integers that
// fit 64 bits), or a list element lacks a required key.
velk::Result<Settings> settings_from_json(std::string_view text);

// The record as a JSON object with all 35 keys in record order, every element
// record with all its keys. For the page's reply, dump it compact.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The bytes of "settings.json": pretty JSON, two blanks per level, non-ASCII
// as UTF-8, no line break after the final brace.
std::string settings_file_text(const Settings& settings);

}  // namespace offload_app::settings
