/*
 * Turns the card log into text and back, and names its file in the data folder. parse_into adds to
 * a map its caller owns, so of two texts read into one map the later wins. log_text writes what
 * parse_into reads but leaves out kOnCardHeader, which the caller puts in front for the card's
 * copy.
 */
#include "app/card_log/card_log_file.h"

#include <cstdio>

#include "common/hash.h"
#include "common/text.h"
#include "common/time.h"
#include "common/white_space.h"

namespace offload_app::card_log {
const std::string_view kOnCardHeader =
    "# Velk offload log\n"
    "# Written by Velk after an offload, because you switched \"Keep an offload log on the card\"\n"
    "# on in Settings. One line per file:\n"
    "#   checksum <tab> bytes <tab> path <tab> verified-on (UTC) <tab> destination\n"
    "# Safe to delete at any time; Velk uses it only to recognise footage it has already copied.\n";

void parse_into(std::string_view text, Log& log, std::optional<std::string_view> latest_date) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (line.starts_with('#') || velk::is_blank(line)) continue;

    std::string_view fields[5];
    std::size_t count = 0;
    // Four cuts at TABs leave the rest of the line as the destination: three TABs are too few, and
    // with five the last one stays inside the destination.
    while (count < 4) {
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count++] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    if (count < 4) continue;
    fields[4] = line;

    const auto& [checksum, bytes, path, date, dest] = fields;
    // The date check comes first, because text order equals day order only for YYYY-MM-DD:
    // "2024-10-02" sorts after "2024-09-30".
    if (!velk::parse_hash_text(checksum) || !velk::parse_decimal_u64(bytes) || !velk::is_date_text(date) ||
        (latest_date && date > *latest_date))
      continue;
    log[velk::from_record_field(path)] =
        Entry{std::string(checksum), std::string(bytes), std::string(date), velk::from_record_field(dest)};
  }
}

std::string log_text(const Log& log) {
  std::string out;
  for (const auto& [path, e] : log) {
    out += e.checksum + '\t' + e.bytes + '\t' + velk::to_record_field(path) + '\t' + e.date + '\t' +
           velk::to_record_field(e.dest) + '\n';
  }
  return out;
}

std::filesystem::path data_log_path(const std::filesystem::path& data_dir, std::uint64_t serial) {
  char name[32];
  // Serial 0x1a2b gives "0000000000001a2b.tsv"; with the closing zero that is 21 of the 32 bytes.
  std::snprintf(name, sizeof name, "%016llx.tsv", static_cast<unsigned long long>(serial));
  return data_dir / "card-log" / name;
}

}  // namespace offload_app::card_log
