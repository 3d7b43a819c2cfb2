// Refusals, planning and destination set-up of a card offload run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/listing.h"
#include "engine/card/run_state.h"
#include "engine/dest/root_checks.h"
#include "engine/volume/independence_key.h"
#include "engine/volume/volume_facts.h"
#include "engine/volume/volume_serial.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// True when `inner` equals `outer` or lies below it, component by component.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing "/" gives an empty last component
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

velk::Status refuse_request(const fs::path& card_root, const std::vector<fs::path>& destinations,
                            const Layout& layout) {
  if (destinations.empty()) return velk::Error::invalid_input("no destinations given");
  if (auto s = layout.validate(); !s) return velk::Error::invalid_input(s.error().message);
  for (const auto& d : destinations)
    if (auto s = dest::check_root(d); !s)
      return velk::Error::invalid_input(s.error().message + " (" + velk::path_text(d) + ")");

  // Every destination is weighed against the card before any two are
  // compared: copying the card onto itself is the graver mistake to name.
  const fs::path card = canonical_or_same(card_root);
  std::vector<fs::path> canonical;
  for (const auto& d : destinations) {
    const fs::path c = canonical_or_same(d);
    if (within(card, c) || within(c, card))
      return velk::Error::invalid_input("destination " + quoted_path(d) +
                                        " is the source card (or contains it / is inside it) - refusing to copy the "
                                        "card onto itself");
    canonical.push_back(c);
  }
  for (std::size_t i = 0; i < canonical.size(); ++i)
    if (std::find(canonical.begin(), canonical.begin() + i, canonical[i]) != canonical.begin() + i)
      return velk::Error::invalid_input("destination listed more than once: " + velk::path_text(destinations[i]));
  return {};
}

// The card folder must be there and be a folder; said with its path.
velk::Status check_card_folder(const fs::path& card_root) {
  struct stat st {};
  if (::stat(card_root.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return velk::Error::invalid_input("the card folder " + quoted_path(card_root) +
                                        " is not there - is the card still in the reader? Nothing was copied");
    velk::Error e = velk::Error::from_errno(err);
    e.message = "the card folder " + quoted_path(card_root) + " could not be read: " + e.message;
    return e;
  }
  if (!S_ISDIR(st.st_mode))
    return velk::Error::invalid_input(quoted_path(card_root) + " is a file, not a card folder. Nothing was copied");
  return {};
}

// Links on the card are never followed, so what they lead to is not
// copied: the operator is told how many, and the first few by name.
void warn_about_links(RunState& run, const std::vector<fs::path>& links) {
  constexpr std::size_t kNamed = 3;
  const std::size_t n = links.size();
  if (n == 0) return;
  std::string names;
  for (std::size_t i = 0; i < n && i < kNamed; ++i) names += (i == 0 ? "'" : ", '") + velk::rel_name(links[i]) + "'";
  if (n > kNamed) names += " and " + std::to_string(n - kNamed) + " more";
  run.warnings.push_back(std::to_string(n) + (n == 1 ? " link on the card was" : " links on the card were") +
                         " not followed, so what " + (n == 1 ? "it points" : "they point") +
                         " to was not copied: " + names);
}

// Skip set, media-only plan, totals.
velk::Status plan_listing(RunState& run, std::vector<fs::path> files, const std::set<std::string>& skip) {
  bool left_out = false;
  if (!skip.empty()) {
    std::vector<fs::path> kept;
    for (auto& f : files)
      if (!skip.contains(velk::rel_name(f))) kept.push_back(f);
    if (!kept.empty() && kept.size() < files.size()) {
      run.filtered = files.size() - kept.size();
      files = std::move(kept);
      left_out = true;
    }
  }
  if (run.layout.media_only) {
    auto plan = clips::plan_for(run.card_root, files, true);
    if (!plan) return velk::Error::invalid_input("Media only is not available for this card: " + plan.error().message);
    run.plan = std::move(*plan);
    if (!run.plan->left.empty()) {
      std::erase_if(files, [&](const fs::path& f) { return !run.plan->moves.contains(velk::rel_name(f)); });
      left_out = true;
    }
  }
  if (files.empty() && left_out)
    return velk::Error::invalid_input(
        "there is nothing new on this card to copy: every file this setting copies is already accounted for");

  std::uint64_t zero_listed_clips = 0;
  for (auto& f : files) {
    ListedFile item;
    item.name = velk::rel_name(f);
    item.dest_rel = f;
    if (run.plan)
      if (auto it = run.plan->moves.find(item.name); it != run.plan->moves.end()) item.dest_rel = fs::path(it->second);
    struct stat st {};
    if (::stat((run.card_root / f).c_str(), &st) == 0) {
      const std::uint64_t len = listed_len(run.card_root / f, st);
      run.total_bytes += len;
      if (len == 0 && is_media(f)) ++zero_listed_clips;
    }
    item.rel = std::move(f);
    run.listing.push_back(std::move(item));
  }
  run.tables.counters.zero_listed_clips = zero_listed_clips;
  run.sizes_known = zero_listed_clips == 0;
  return {};
}

// Which destinations share one drive, and which cannot count as a drive
// of their own; only destinations that take part in the run are weighed,
// each by the drive its card folder is on.
void warn_about_independence(RunState& run, const OffloadRunOptions& options) {
  std::vector<std::pair<std::string, fs::path>> keys;
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!run.tables.dests[d].usable) continue;
    const fs::path& root = run.destinations[d];
    const volume::Independence independence =
        volume::independence_of(run.tables.dests[d].card_dir.path(), options.volumes());
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == independence.key; });
    if (it != keys.end()) {
      // Said before the run, so it holds whatever the run ends as: with
      // nothing verified it is red, and with a third drive it can be green.
      run.warnings.push_back("destinations " + quoted_path(it->second) + " and " + quoted_path(root) +
                             " are on the same drive - not true redundancy, so the copies there count as one "
                             "drive toward a safe-to-format result");
    } else {
      keys.emplace_back(independence.key, root);
    }
    if (auto why = volume::not_separate_sentence(independence.kind, quoted_path(root)))
      run.warnings.push_back(std::move(*why));
  }
}

// A destination given up during the set-up, with the reason in words; `where`
// is the folder below the root at which the way to the card folder stopped.
void skip_destination(RunState& run, std::size_t d, const velk::Error& error, const fs::path& where) {
  const std::string root = quoted_path(run.destinations[d]);
  if (velk::platform::is_link_in_the_way(error))
    run.warnings.push_back("destination " + root + " was skipped (nothing copied to it): " + quoted_path(where) +
                           " on it is a link to another place, and Velk copies only into real folders on the drive "
                           "you chose - remove the link, or choose the folder it leads to as the destination");
  else if (velk::platform::is_other_drive_in_the_way(error))
    run.warnings.push_back("destination " + root + " was skipped (nothing copied to it): " + quoted_path(where) +
                           " on it is another drive mounted inside it, so the copy would not be on the drive you "
                           "chose - choose that drive itself as the destination");
  else
    run.warnings.push_back("destination " + root + " is unavailable and was skipped (nothing copied to it): " +
                           error.message);
  run.tables.dests[d].usable = false;
}

// Which destinations can take the card at all. The folders on the
// way to the card folder are made, or opened, one level at a time from the
// root, never through a link and never onto another drive; the last of them
// is kept open for the card folder.
std::vector<velk::platform::PinnedFolder> judge_destinations(RunState& run, const fs::path& parent,
                                                             const OffloadRunOptions& options) {
  std::vector<velk::platform::PinnedFolder> parents(run.destinations.size());
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    const fs::path& root = run.destinations[d];
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (volume::mount_missing(root, options.volumes())) {
      run.warnings.push_back("destination " + quoted_path(root) +
                             " is unavailable and was skipped (nothing copied to it): its drive is not plugged in");
    } else if (fs::exists(status) && !fs::is_directory(status)) {
      run.warnings.push_back("destination " + quoted_path(root) +
                             " was skipped (nothing copied to it): it is a file, not a folder");
    } else if (fs::is_directory(status)) {
      auto root_dir = velk::platform::PinnedFolder::open(root);
      if (!root_dir) {
        skip_destination(run, d, root_dir.error(), fs::path());
        continue;
      }
      fs::path where;
      auto parent_dir = root_dir->open_below(parent, true, &where);
      if (!parent_dir) {
        skip_destination(run, d, parent_dir.error(), where);
        continue;
      }
      parents[d] = std::move(*parent_dir);
      run.tables.dests[d].usable = true;
    } else {
      run.warnings.push_back("destination " + quoted_path(root) +
                             " was skipped (nothing copied to it): that folder is not on the drive plugged in now, "
                             "and Velk does not make it");
    }
  }
  return parents;
}

bool any_usable(const RunState& run) {
  return std::any_of(run.tables.dests.begin(), run.tables.dests.end(), [](const DestSlot& s) { return s.usable; });
}

// A planted name where the journal goes (a link, or a second name of another
// file) is taken away before the journal is read, so the run neither reads
// nor appends to what it points to; the card is then copied there afresh.
void remove_planted_journal(RunState& run, std::size_t d, const velk::platform::PinnedFolder& proof) {
  const std::string name(journal::kJournalFileName);
  struct stat st {};
  if (::fstatat(proof.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink > 1)) return;
  if (::unlinkat(proof.fd(), name.c_str(), 0) != 0) return;  // then the journal refuses it
  run.warnings.push_back("the journal on " + quoted_path(run.destinations[d]) +
                         " was a link to another file, not a record of its own, so it was removed and not followed; "
                         "the card is copied there afresh");
}

// Journal, free space, card folder, proof folder and identity files
// of one destination. The card folder is opened below its parent's open
// folder, without following a link, and stays open for the run.
void open_card_folder(RunState& run, std::size_t d, const velk::platform::PinnedFolder& parent_dir,
                      const std::string& name, const OffloadRunOptions& options) {
  DestSlot& slot = run.tables.dests[d];
  const fs::path& root = run.destinations[d];
  const fs::path parent_rel = run.card_folder.parent_path();
  fs::path where;

  // What is there already: an earlier folder of this name and its journal.
  std::optional<velk::platform::PinnedFolder> card;
  std::optional<velk::platform::PinnedFolder> proof;
  auto existing = parent_dir.open_below(name, false, &where);
  if (!existing && !velk::platform::is_missing_folder(existing.error()))
    return skip_destination(run, d, existing.error(), parent_rel / where);
  if (existing) {
    card = std::move(*existing);
    auto existing_proof = card->open_below(kProofFolderName, false, &where);
    if (!existing_proof && !velk::platform::is_missing_folder(existing_proof.error()))
      return skip_destination(run, d, existing_proof.error(), run.card_folder / where);
    if (existing_proof) proof = std::move(*existing_proof);
  }
  std::optional<journal::Journal> journal;
  const auto load_journal = [&]() -> bool {
    remove_planted_journal(run, d, *proof);
    auto loaded = journal::Journal::load(proof->path() / journal::kJournalFileName);
    if (!loaded) {
      run.warnings.push_back("destination " + quoted_path(root) +
                             " was skipped: its earlier record could not be read (" + loaded.error().message + ")");
      slot.usable = false;
      return false;
    }
    journal = std::move(*loaded);
    return true;
  };
  if (proof && !load_journal()) return;

  if (const auto free = volume::free_space(root, options.volumes())) {
    std::uint64_t accounted = 0;
    if (journal)
      for (const auto& f : run.listing)
        if (journal->still_matches(f.name, run.card_root / f.rel))
          if (const auto entry = journal->get(f.name)) accounted += entry->size;
    const std::uint64_t needed = run.total_bytes > accounted ? run.total_bytes - accounted : 0;
    if (*free < needed) {
      run.warnings.push_back("destination " + quoted_path(root) + " was skipped: not enough space (needs " +
                             std::to_string(needed) + " bytes, " + std::to_string(*free) + " free)");
      slot.usable = false;
      return;
    }
  }

  if (!card) {
    auto made = parent_dir.open_below(name, true, &where);
    if (!made) return skip_destination(run, d, made.error(), parent_rel / where);
    card = std::move(*made);
  }
  if (!proof) {
    auto made = card->open_below(kProofFolderName, true, &where);
    if (!made) return skip_destination(run, d, made.error(), run.card_folder / where);
    proof = std::move(*made);
    if (!load_journal()) return;
  }
  if (run.serial) (void)write_identity_files(proof->path(), *run.serial, run.layout);
  ::unlinkat(proof->fd(), std::string(kCompleteFileName).c_str(), 0);
  slot.card_dir = std::move(*card);
  slot.proof_dir = std::move(*proof);
  slot.journal = std::move(*journal);
}

}  // namespace

velk::Result<RunState> set_up_run(const fs::path& card_root, const std::vector<fs::path>& destinations, Layout layout,
                                  const std::set<std::string>& skip, const OffloadRunOptions& options) {
  if (auto s = refuse_request(card_root, destinations, layout); !s) return s.error();
  if (auto s = check_card_folder(card_root); !s) return s.error();
  auto listing = list_card(card_root);
  if (!listing) {
    velk::Error e = listing.error();
    e.message = "the card folder " + quoted_path(card_root) + " could not be read: " + e.message;
    return e;
  }

  RunState run(destinations.size());
  run.card_root = card_root;
  run.destinations = destinations;
  run.layout = std::move(layout);
  warn_about_links(run, listing->links);
  if (auto s = plan_listing(run, std::move(listing->files), skip); !s) return s.error();

  const fs::path rel = run.layout.rel_root();
  const fs::path parent = rel.has_parent_path() ? rel.parent_path() : fs::path();
  const std::string base = rel.has_filename() ? velk::path_text(rel.filename()) : run.layout.card;
  run.serial = options.card_serial ? options.card_serial(card_root)
                                   : volume::volume_serial(card_root, options.volumes());

  for (const auto& d : destinations)
    if (auto s = ensure_inside(d, d / rel); !s) return s.error();
  run.parent_dirs = judge_destinations(run, parent, options);
  if (!any_usable(run)) return velk::Error::other(std::string(kNoUsableDestination));

  // The earlier folders are judged, and the claims' lock files made, in the
  // parents the run holds open.
  std::vector<fs::path> parents;
  for (std::size_t d = 0; d < destinations.size(); ++d)
    if (run.tables.dests[d].usable) parents.push_back(run.parent_dirs[d].path());
  auto claimed = choose_and_claim(parents, base, run.serial, card_root, run.layout.media_only, run.warnings);
  if (!claimed) return claimed.error();
  ChosenFolder& chosen = *claimed;
  run.claim = std::move(chosen.claim);
  run.card_folder = parent / chosen.name;
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    run.tables.dests[d].card_folder = destinations[d] / run.card_folder;
    if (auto s = ensure_inside(destinations[d], run.tables.dests[d].card_folder); !s) return s.error();
  }

  for (std::size_t d = 0; d < destinations.size(); ++d)
    if (run.tables.dests[d].usable) open_card_folder(run, d, run.parent_dirs[d], chosen.name, options);
  if (!any_usable(run)) return velk::Error::other(std::string(kNoUsableDestination));
  warn_about_independence(run, options);

  std::set<std::string> keep;
  for (const auto& f : run.listing) keep.insert(velk::rel_name(f.dest_rel));
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    if (!run.tables.dests[d].usable) continue;
    const std::uint64_t cleared = clear_partials(run.tables.dests[d].card_dir.path(), keep);
    if (cleared > 0)
      run.warnings.push_back("cleared " + std::to_string(cleared) + " unfinished cop" + (cleared == 1 ? "y" : "ies") +
                             " left on " + quoted_path(destinations[d]) + " by an earlier copy that was interrupted");
  }
  run.files.reserve(run.listing.size());
  return run;
}

}  // namespace offload_core::card
