// The card offload log: which files of a camera card were verified on a
// destination, so that a later offload can leave out footage already safe and
// the page can say how much of a card is on record. None of these operations
// fails towards its caller; faults go to standard error with "[card-log] ".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/card_log/card_log_file.h"
#include "engine/clips/contents.h"

namespace offload_app::card_log {

// What is known about a card, for the page.
struct FilterProbe {
  bool recognised = false;  // the card is the one the log describes
  std::uint64_t known_files = 0;
  std::uint64_t known_bytes = 0;  // sum of the logged sizes of the known files
  std::uint64_t new_files = 0;
  std::uint64_t new_bytes = 0;  // sum of the current sizes of the new files
  std::string last_date;        // latest logged date among known files, "" when none
  std::string last_dest;        // the destination logged with that date
  friend bool operator==(const FilterProbe&, const FilterProbe&) = default;
};

// The probe as JSON, keys in declared order.
nlohmann::ordered_json probe_to_json(const FilterProbe& probe);

// The probe's counts and the card-relative paths of the known files.
struct Analysis {
  FilterProbe counts;
  std::set<std::string> known;
};

// The facts the log takes from outside, replaceable in tests.
struct Services {
  // The card's volume serial; none for a card without one.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> volume_serial;
  // UNIX seconds now; gives the day recorded and the latest acceptable date.
  std::function<std::int64_t()> now_secs;

  // The real volume serial and the wall clock.
  static Services live();
};

// Merges the journal of the destination that verified into the card's log
// (today's UTC date, dest_label as destination) and rewrites the data-folder
// log through a temporary name; when the settings were read cleanly and
// `card_log` is on, also rewrites ".velk-offload-log" on the card through a
// temporary name, so a link of that name is replaced, never followed. A card
// without a volume serial is not recorded. The journal is read only when it
// is a regular file of its own (no link followed, no pipe or device waited
// on) of at most journal::kMaxJournalBytes. Blocks on the card; serialised
// within the process.
void record(const std::filesystem::path& card_root, const std::filesystem::path& journal_path,
            const std::string& dest_label, const Services& services = Services::live());

// The data-folder log and the on-card log merged (the later date wins, the
// data folder on a tie), compared with the card's current files under the
// contents choice. A file is known when it is logged with its current size
// and was not modified on a later UTC day than logged; a file whose name is
// not valid UTF-8 is never known (the run does not copy it). None when
// neither log holds an entry or the card cannot be listed. A log file is
// read only when it is a regular file (the on-card one not through a link)
// of at most kMaxCardLogBytes; anything else counts as no log and is said
// on standard error. Reads the metadata of every card file.
std::optional<Analysis> analyse(const std::filesystem::path& card_root, offload_core::clips::Contents contents,
                                const Services& services = Services::live());

// The counts of analyse, or none.
std::optional<FilterProbe> probe(const std::filesystem::path& card_root, offload_core::clips::Contents contents,
                                 const Services& services = Services::live());

// The card paths a run of only new files leaves out: for a recognised card
// the known files and ".velk-offload-log"; otherwise empty, so the card is
// copied whole.
std::set<std::string> skip_set(const std::filesystem::path& card_root, offload_core::clips::Contents contents,
                               const Services& services = Services::live());

}  // namespace offload_app::card_log
