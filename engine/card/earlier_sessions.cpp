/*
 * Finds card folders on a destination that belong to a given card and rebuilds the naming they
 * were made with. One search goes through known candidates and the other walks the tree; both use
 * the same session test and hand what passes to a ranking that keeps the first of each rank. The
 * naming comes from the folder's session record when that is complete, otherwise from the shape of
 * its path. A folder that fails a check gives none rather than an error, so the search moves on to
 * the next.
 */
#include "engine/card/earlier_sessions.h"

#include <array>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/listing.h"
#include "engine/clips/contents.h"
#include "engine/dest/root_checks.h"
#include "engine/journal/journal.h"
#include "engine/layout/layout_template.h"
#include "platform/whole_file.h"
#include "common/white_space.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;

// The components of path below root, compared component by component (empty
// components, as a trailing "/" gives, are ignored). None when path does not
// lie under root; empty when it is root itself.
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& path) {
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  const std::vector<fs::path> root_parts = parts(root);
  std::vector<fs::path> path_parts = parts(path);
  // Guards the loop below, which reads path_parts at each index of root_parts.
  if (path_parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  // Leaves the part below the root: root "/Volumes/D" and path "/Volumes/D/Client/A001" leave
  // "Client" and "A001".
  path_parts.erase(path_parts.begin(), path_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  // "root/../elsewhere" spells a folder outside the root.
  for (const auto& part : path_parts)
    if (part == "..") return std::nullopt;
  return path_parts;
}

fs::path joined(const std::vector<fs::path>& parts) {
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

// An error, such as a missing path or refused access, counts as no folder; a link to a folder
// counts as one.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::string> read_utf8_text(const fs::path& file) {
  auto data = velk::platform::read_whole_file(file);
  if (!data || !velk::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The naming recorded in ".session", when it is complete enough to use.
std::optional<Layout> layout_from_session_file(const fs::path& card_folder) {
  const auto text = read_utf8_text(proof_folder(card_folder) / kSessionFileName);
  if (!text) return std::nullopt;
  Layout layout;
  std::string_view rest = *text;
  // Takes one line per pass. A last line without a line feed is still read, and rest then becomes
  // empty and ends the loop.
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first "=", so a value may contain further ones: "project=a=b" gives the value
    // "a=b". Lines without "=" are ignored.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = velk::trim_white_space(line.substr(0, eq));
    const std::string value(velk::trim_white_space(line.substr(eq + 1)));
    // Unknown keys fall through the chain without effect, and a repeated key overwrites the value
    // read earlier.
    if (key == "client") {
      layout.client = value;
    } else if (key == "project") {
      layout.project = value;
    } else if (key == "date") {
      layout.date = value;
    } else if (key == "camera") {
      layout.camera = value;
    } else if (key == "card") {
      layout.card = value;
    } else if (key == "label") {
      layout.label = value;
    } else if (key == "layout") {
      auto parsed = layout::LayoutTemplate::parse(value);
      if (!parsed.ok()) return std::nullopt;  // a damaged record: the path's shape decides
      layout.layout_template = std::move(parsed.value());
    } else if (key == "contents") {
      layout.media_only = clips::Contents::parse(value).media_only();
    }
  }
  // Client, project and label may be absent, but a record lacking card, camera or a valid date is
  // dropped whole; its values are not mixed with those read from the path.
  if (layout.card.empty() || layout.camera.empty() || !is_iso_date(layout.date)) return std::nullopt;
  return layout;
}

// The card's own name from a folder name the folder choice may have numbered
// ("A001_3" gives "A001"; "A001_x" and "_12" stay as they are).
std::string card_from_folder_name(const std::string& name) {
  // Searching from the end takes off one number at most: "A001_2_3" gives "A001_2".
  const auto underscore = name.rfind('_');
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == name.size()) return name;
  for (std::size_t i = underscore + 1; i < name.size(); ++i)
    if (!is_ascii_digit(name[i])) return name;
  return name.substr(0, underscore);
}

// The naming read from the folder's place below the root, the way the
// built-in layout "{client}/{date}_{project}/{camera} {label}/{card}" puts it.
std::optional<Layout> layout_from_path_shape(const fs::path& dest_root, const fs::path& card_folder) {
  const auto below = components_below(dest_root, card_folder);
  // Three levels are date, camera and card; a fourth is a client in front of them. No other depth
  // can be assigned to these fields.
  if (!below || (below->size() != 3 && below->size() != 4)) return std::nullopt;
  std::vector<std::string> levels;
  for (const auto& part : *below) levels.push_back(velk::path_text(part));
  Layout layout;
  std::size_t next = 0;
  if (levels.size() == 4) layout.client = levels[next++];
  const std::string& date_level = levels[next++];
  // The level is either a date alone, 10 characters, or a date, "_" and a project, at least 10 + 1
  // + 1 = 12. A level that ends right after the underscore has 11 and gives no layout.
  if (date_level.size() == 10 && is_iso_date(date_level)) {
    layout.date = date_level;
  } else if (date_level.size() >= 12 && date_level[10] == '_' && is_iso_date(date_level.substr(0, 10))) {
    layout.date = date_level.substr(0, 10);
    layout.project = date_level.substr(11);
  } else {
    return std::nullopt;
  }
  // The camera level is taken whole: a label written after a blank stays part of the camera,
  // because nothing in the path marks where it starts.
  layout.camera = levels[next++];
  // next now points at the last level, index 2 of three or index 3 of four.
  layout.card = card_from_folder_name(levels[next]);
  return layout;
}

// The session test: the folder is this card's session when its proof folder
// exists, its ".card-id" holds the card's serial, its journal still describes
// the card and its naming can be rebuilt.
std::optional<FoundSession> session_at(const fs::path& dest_root, const fs::path& folder, std::uint64_t serial,
                                       const fs::path& card_root) {
  // The checks that need only the destination's small files come before card_matches_journal, so
  // another card's folder is turned away by its serial before the journal is compared with the
  // card.
  if (!is_folder(proof_folder(folder))) return std::nullopt;
  // read_card_id gives an optional, and an empty one is unequal to every serial, so a folder
  // without a usable identity is turned away here as well.
  if (read_card_id(folder) != serial) return std::nullopt;
  if (!card_matches_journal(card_root, folder)) return std::nullopt;
  auto layout = session_from_folder(dest_root, folder);
  if (!layout) return std::nullopt;
  FoundSession found;
  // Must come before the next line, which moves the layout, and its template with it, into the
  // result.
  found.pattern = layout->layout_template.pattern();
  found.layout = std::move(*layout);
  found.contents = recorded_contents(folder);
  if (auto below = components_below(dest_root, folder)) found.rel = joined(*below);
  found.complete = has_complete_marker(folder);
  found.journal_lines = count_lines(proof_folder(folder) / journal::kJournalFileName, journal::kMaxJournalBytes);
  return found;
}

// The first session met of each rank: completed, resumable, empty.
class RankedSessions {
 public:
  void offer(FoundSession session) {
    // 0 is completed, 1 has journal lines, 2 is the rest. The marker is tested first, so a
    // completed session ranks 0 even when its journal counts 0 lines.
    const std::size_t rank = session.complete ? 0 : session.journal_lines > 0 ? 1 : 2;
    // A later session of the same rank is dropped, so the order in which folders are offered
    // decides between equals.
    if (!best_[rank]) best_[rank] = std::move(session);
  }
  // Moves the winner out of best_, so the object is spent afterwards; the && qualifier makes
  // callers say so with std::move(sessions).best().
  std::optional<FoundSession> best() && {
    for (auto& session : best_)
      if (session) return std::move(session);
    return std::nullopt;
  }

 private:
  std::array<std::optional<FoundSession>, 3> best_;
};

}  // namespace

std::optional<Layout> session_from_folder(const fs::path& dest_root, const fs::path& card_folder) {
  if (auto recorded = layout_from_session_file(card_folder)) return recorded;
  return layout_from_path_shape(dest_root, card_folder);
}

std::optional<FoundSession> find_session_in(const fs::path& dest_root, const std::vector<fs::path>& candidates,
                                            std::uint64_t serial, const fs::path& card_root) {
  if (!dest::check_root(dest_root).ok()) return std::nullopt;
  RankedSessions sessions;
  for (const auto& candidate : candidates) {
    const auto below = components_below(dest_root, candidate);
    // An empty list means the candidate is the destination root itself, which cannot be a card
    // folder.
    if (!below || below->empty()) continue;
    if (auto found = session_at(dest_root, candidate, serial, card_root)) sessions.offer(std::move(*found));
  }
  return std::move(sessions).best();
}

std::optional<FoundSession> find_session_on(const fs::path& dest_root, std::uint64_t serial,
                                            const fs::path& card_root, std::size_t max_folders) {
  if (!dest::check_root(dest_root).ok()) return std::nullopt;
  RankedSessions sessions;
  // Each entry is a folder still to be listed and its depth, the root being 0. Taking entries from
  // the back makes the walk depth first without recursion.
  std::vector<std::pair<fs::path, int>> work{{dest_root, 0}};
  std::size_t examined = 0;
  while (!work.empty()) {
    auto [folder, depth] = std::move(work.back());
    work.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is passed over; the folders still waiting in work are
    // searched all the same.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // symlink_status describes the link and not its target, so a link to a folder fails the
      // directory test and cannot lead the walk in a circle or off the destination.
      const fs::file_status status = entry.symlink_status(type_ec);
      if (type_ec || !fs::is_directory(status)) continue;
      const std::string name = velk::path_text(entry.path().filename());
      // Names skipped here do not count towards max_folders.
      if (name.empty() || name.front() == '.' || name == kProofFolderName) continue;
      // The limit ends the search but keeps its findings: with max_folders at 2, the third folder
      // returns the best session met so far.
      if (++examined > max_folders) return std::move(sessions).best();
      if (is_folder(proof_folder(entry.path()))) {
        // An earlier card folder, this card's or another's: examined, never entered.
        if (auto found = session_at(dest_root, entry.path(), serial, card_root)) sessions.offer(std::move(*found));
      } else if (depth + 1 < kMaxSearchDepth) {
        // With kMaxSearchDepth at 7, a subfolder met at depth 5 is queued (5 + 1 < 7), while one
        // met at depth 6 has been examined above but is not listed in turn.
        work.emplace_back(entry.path(), depth + 1);
      }
    }
  }
  return std::move(sessions).best();
}

}  // namespace offload_core::card
