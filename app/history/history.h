// The offload history: "history.jsonl" in the data folder, one compact JSON
// object per finished run, oldest first, trimmed to the newest 2000 lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace offload_app::history {

// Lines kept by record().
inline constexpr std::size_t kMaxLines = 2000;

// One finished run as the History screen shows it. The module gives the
// fields no meaning; it stores and returns what it is given.
struct Entry {
  std::string at;      // now_stamp() of the run, required when read
  std::string card;    // required
  std::string camera;
  std::string source;
  std::string safety;  // "failed", "single" or "verified"; required
  std::uint64_t files = 0;         // required
  std::uint64_t bytes = 0;         // required
  std::uint32_t verified = 0;      // destinations on which every file verified; required
  std::uint32_t destinations = 0;  // required
  std::vector<std::string> folders;
  std::string contents;
  std::uint64_t seconds = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The entry as a JSON object with all 12 keys in declared order (compact in
// the file and in the page's reply).
nlohmann::ordered_json entry_to_json(const Entry& entry);

// One line of the file as an entry; nothing when it is not JSON, lacks a
// required key or holds a value of the wrong type. Unknown keys are skipped.
std::optional<Entry> entry_from_json(std::string_view line);

// "history.jsonl" in the data folder; nothing without a data folder.
std::optional<std::filesystem::path> path();

// Appends the entry as one line and, when the file now holds more than
// kMaxLines lines, rewrites it with the newest kMaxLines through a temporary
// name. Lines are kept as raw text, damaged ones included. Serialised within
// the process so concurrent runs neither interleave nor lose a line to the
// trim. Every failure is silent.
void record(const Entry& entry);

// The entries newest first, at most `limit` of them (0: all). Lines that do
// not parse are skipped; reading stops at a line that is not UTF-8. A missing
// or unreadable file, or no data folder, gives an empty list.
std::vector<Entry> read(std::size_t limit);

// Removes the history file. Absent file or no data folder: success. Other
// failures: "could not clear the history: <system text>".
velk::Status clear();

// The UTC time as "YYYY-MM-DD HH:MM", seconds dropped.
std::string now_stamp();
// The same for a given UNIX time.
std::string stamp_at(std::int64_t unix_secs);

}  // namespace offload_app::history
