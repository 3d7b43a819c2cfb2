// The text form of the card offload log, shared by its two homes: the file
// "card-log/<serial>.tsv" in the data folder and ".velk-offload-log" at the
// card's root. One line per file: checksum, bytes, path, date, destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace offload_app::card_log {

// The on-card log's name at the card root.
inline constexpr std::string_view kOnCardFileName = ".velk-offload-log";

// A log is read whole into memory; a file larger than this is no log Velk
// wrote (a line per file of a card, a few hundred bytes each).
inline constexpr std::size_t kMaxCardLogBytes = std::size_t{256} << 20;

// The five comment lines that open the on-card log (317 bytes).
extern const std::string_view kOnCardHeader;

// One logged file. All fields stay text as they were logged.
struct Entry {
  std::string checksum;  // 32 hex digits of the XXH3-128 value, as the journal holds it
  std::string bytes;     // decimal size, as the journal holds it
  std::string date;      // "YYYY-MM-DD", UTC day the copy was recorded
  std::string dest;      // label of the destination holding the verified copy
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Card-relative path ("/" separated) -> entry, ordered by the path's bytes.
using Log = std::map<std::string, Entry>;

// Adds the lines of a log text to the map; a later line for a path replaces
// an earlier one. Paths and destinations are read with
// velk::from_record_field, as log_text writes them. Skipped: comment lines
// ("#"), blank lines, lines of fewer than five TAB-separated fields (the
// fifth takes the rest of the line), and lines a careless or hostile writer
// could use to hide new footage: a checksum that is not 32 hex digits, a
// size that is not a decimal number, a date that is not YYYY-MM-DD, or, when
// `latest_date` ("YYYY-MM-DD") is given, a date after it. A log that came with the card passes today, since a
// future date would make every later change look known; the data folder's own
// log passes none, so its entries survive a clock that was set back.
void parse_into(std::string_view text, Log& log, std::optional<std::string_view> latest_date);

// The log as text: one LF-ended line per entry in map order, the path and
// the destination written with velk::to_record_field, so a line break or TAB
// in either keeps to its line.
std::string log_text(const Log& log);

// "card-log/<serial as 16 lower-case hex digits>.tsv" inside data_dir.
std::filesystem::path data_log_path(const std::filesystem::path& data_dir, std::uint64_t serial);

}  // namespace offload_app::card_log
