/*
 * Writes and reads the small files that tell whose copy a card folder holds. write_identity_files
 * stores the serial and the session_record text, which read_card_id and recorded_contents later
 * look up under the same names. The readers take the card folder and go through proof_folder,
 * while the writer is handed the proof folder itself. card_matches_journal weighs the journal
 * against the card, and has_complete_marker looks only for a name.
 */
#include "engine/card/card_identity.h"

#include <charconv>
#include <system_error>

#include "common/text.h"
#include "engine/journal/journal.h"
#include "platform/atomic_write.h"
#include "platform/whole_file.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

// Only a file of its own is read: never a link planted under the name, nor
// a pipe that would hold the read up.
std::optional<std::string> read_small_text(const fs::path& file) {
  auto data = velk::platform::read_whole_file(file, {.regular_only = true});
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Plain comparisons do not depend on the locale and accept negative char values, which
// std::isspace does not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

fs::path proof_folder(const fs::path& card_folder) { return card_folder / kProofFolderName; }

std::string session_record(const Layout& layout) {
  std::string out;
  auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\n");
  };
  line("client", layout.client);
  line("project", layout.project);
  line("date", layout.date);
  line("camera", layout.camera);
  line("card", layout.card);
  line("label", layout.label);
  line("layout", layout.layout_template.pattern());
  // recorded_contents searches for this key at the start of a line, so the two must stay in step.
  line("contents", layout.contents_word());
  return out;
}

std::optional<std::uint64_t> read_card_id(const fs::path& card_folder) {
  const auto data = read_small_text(proof_folder(card_folder) / kCardIdFileName);
  if (!data || !velk::is_valid_utf8(*data)) return std::nullopt;
  std::string_view text = trim(*data);
  // std::from_chars takes no leading "+", so one is removed here: " +42" reads as 42, while "+"
  // alone or "++42" gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, is reported as out of range and gives
  // none, not a wrapped serial.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string recorded_contents(const fs::path& card_folder) {
  const auto data = read_small_text(proof_folder(card_folder) / kSessionFileName);
  if (!data || !velk::is_valid_utf8(*data)) return "full";
  std::string_view rest = *data;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // When no LF is left, the line above took all the remaining text, and emptying rest ends the
    // loop after it.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view key = "contents=";
    if (line.substr(0, key.size()) != key) continue;
    const std::string word = velk::ascii_lower(trim(line.substr(key.size())));
    // The first "contents=" line decides, even when its word is empty.
    return word.empty() ? "full" : word;
  }
  return "full";
}

bool card_matches_journal(const fs::path& card_root, const fs::path& card_folder) {
  const auto journal = journal::Journal::load(proof_folder(card_folder) / journal::kJournalFileName);
  // A journal that cannot be loaded, or has no entries, is no evidence against the card, so both
  // count as a match.
  if (!journal) return true;
  const auto& entries = journal->entries();
  if (entries.empty()) return true;
  std::size_t matching = 0;
  for (const auto& [name, entry] : entries)
    if (journal->still_matches(name, card_root / fs::path(name))) ++matching;
  // Doubling avoids the rounding of a division: 3 of 5 passes as 6 > 5, while 2 of 4 fails as 4 >
  // 4.
  return 2 * matching > entries.size();
}

bool has_complete_marker(const fs::path& card_folder) {
  std::error_code ec;
  // The link itself is examined, so even a dangling link under this name counts as the marker.
  return fs::exists(fs::symlink_status(proof_folder(card_folder) / kCompleteFileName, ec));
}

velk::Status write_identity_files(const fs::path& proof_dir, std::uint64_t serial, const Layout& layout) {
  // The serial goes first; if that write fails, ".session" is not written.
  if (auto s = velk::platform::write_file_atomic(proof_dir / kCardIdFileName, std::to_string(serial)); !s) return s;
  return velk::platform::write_file_atomic(proof_dir / kSessionFileName, session_record(layout));
}

}  // namespace offload_core::card
