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
#include "engine/offload/stall.h"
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

// The card and every destination made canonical, each asked on a thread of
// its own: a destination that does not answer has none (the set-up skips
// it), a card that does not answer fails the run.
struct CanonicalPaths {
  fs::path card;
  std::vector<std::optional<fs::path>> destinations;
};

velk::Result<CanonicalPaths> canonical_paths(const fs::path& card_root, const std::vector<fs::path>& destinations,
                                             const offload::CallWatch& watch) {
  offload::WatchedCalls<fs::path> calls(watch);
  calls.start([card_root](offload::Activity&) { return canonical_or_same(card_root); });
  for (const auto& d : destinations) calls.start([d](offload::Activity&) { return canonical_or_same(d); });
  auto answers = calls.wait_all();
  CanonicalPaths out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i].end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    if (i == 0) {
      if (!answers[i].answered())
        return velk::Error::other(offload::card_stall_text("its folder was looked at",
                                                           offload::whole_stall_secs(watch.stall_limit)));
      out.card = std::move(*answers[i].value);
    } else {
      out.destinations.push_back(answers[i].answered() ? std::move(answers[i].value) : std::nullopt);
    }
  }
  return out;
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

// The refusals that need no drive.
velk::Status refuse_by_text(const std::vector<fs::path>& destinations, const Layout& layout) {
  if (destinations.empty()) return velk::Error::invalid_input("no destinations given");
  if (auto s = layout.validate(); !s) return velk::Error::invalid_input(s.error().message);
  for (const auto& d : destinations)
    if (auto s = dest::check_root(d); !s)
      return velk::Error::invalid_input(s.error().message + " (" + velk::path_text(d) + ")");
  return {};
}

// A destination that did not answer is weighed by nothing here; it is
// skipped before anything is written to it.
velk::Status refuse_request(const CanonicalPaths& canonical, const std::vector<fs::path>& destinations) {
  // Every destination is weighed against the card before any two are
  // compared: copying the card onto itself is the graver mistake to name.
  const fs::path& card = canonical.card;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto& c = canonical.destinations[i];
    if (c && (within(card, *c) || within(*c, card)))
      return velk::Error::invalid_input("destination " + quoted_path(destinations[i]) +
                                        " is the source card (or contains it / is inside it) - refusing to copy the "
                                        "card onto itself");
  }
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto& c = canonical.destinations[i];
    if (c && std::find(canonical.destinations.begin(), canonical.destinations.begin() + i, c) !=
                 canonical.destinations.begin() + i)
      return velk::Error::invalid_input("destination listed more than once: " + velk::path_text(destinations[i]));
  }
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

// What the card holds, and each of its files as the listing saw it.
struct CardScan {
  std::vector<fs::path> files;
  std::vector<fs::path> links;
  std::vector<std::optional<struct stat>> seen;  // one per file
};

// Runs on the card's thread: owns everything it touches.
velk::Result<CardScan> scan_card(const fs::path& card_root, offload::Activity& moved) {
  if (auto s = check_card_folder(card_root); !s) return s.error();
  auto listing = list_card(card_root);
  if (!listing) {
    velk::Error e = listing.error();
    e.message = "the card folder " + quoted_path(card_root) + " could not be read: " + e.message;
    return e;
  }
  CardScan scan;
  scan.files = std::move(listing->files);
  scan.links = std::move(listing->links);
  for (const auto& f : scan.files) {
    struct stat st {};
    scan.seen.push_back(::lstat((card_root / f).c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt);
    ++moved;
  }
  return scan;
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

// True when the card-relative path is text, which a journal, a skip set or
// a plan can hold exactly; a file whose name is not stays in the listing
// and is never copied (the file loop says so).
bool named_as_text(const fs::path& rel) { return velk::is_valid_utf8(rel.native()); }

// Skip set, media-only plan, totals.
velk::Status plan_listing(RunState& run, CardScan scan, const std::set<std::string>& skip) {
  std::vector<fs::path> files = std::move(scan.files);
  std::map<fs::path, struct stat> seen;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (scan.seen[i]) seen.emplace(files[i], *scan.seen[i]);
  bool left_out = false;
  if (!skip.empty()) {
    std::vector<fs::path> kept;
    for (auto& f : files)
      if (!named_as_text(f) || !skip.contains(velk::rel_name(f))) kept.push_back(f);
    if (!kept.empty() && kept.size() < files.size()) {
      run.filtered = files.size() - kept.size();
      files = std::move(kept);
      left_out = true;
    }
  }
  if (run.layout.media_only) {
    auto plan = run.card->call<clips::ClipPlan>(
        [root = run.card_root, files](offload::Activity&) -> velk::Result<clips::ClipPlan> {
          auto p = clips::plan_for(root, files, true);
          if (!p) return velk::Error::invalid_input("Media only is not available for this card: " + p.error().message);
          return p;
        },
        "its files were sorted");
    if (!plan) return plan.error();
    run.plan = std::move(*plan);
    if (!run.plan->left.empty()) {
      std::erase_if(files, [&](const fs::path& f) {
        return named_as_text(f) && !run.plan->moves.contains(velk::rel_name(f));
      });
      left_out = true;
    }
  }
  if (files.empty() && left_out)
    return velk::Error::invalid_input(
        "there is nothing new on this card to copy: every file this setting copies is already accounted for");

  std::uint64_t zero_listed_clips = 0;
  run.listing.reserve(files.size());
  for (auto& f : files) {
    ListedFile item;
    item.name = velk::exact_name(f);
    item.dest_rel = f;
    if (run.plan)
      if (auto it = run.plan->moves.find(item.name); it != run.plan->moves.end()) item.dest_rel = fs::path(it->second);
    if (auto it = seen.find(f); it != seen.end()) {
      item.seen = it->second;
      const std::uint64_t len = listed_len(run.card_root / f, it->second);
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
// each by the drive its card folder is on (as the set-up found it).
void warn_about_independence(RunState& run, const std::vector<volume::Independence>& found) {
  std::vector<std::pair<std::string, fs::path>> keys;
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!run.tables.dests[d].usable) continue;
    const fs::path& root = run.destinations[d];
    const volume::Independence& independence = found[d];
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

// Why a destination was given up during the set-up, in words; `where` is
// the folder below the root at which the way to the card folder stopped.
std::string skip_sentence(const fs::path& root_path, const velk::Error& error, const fs::path& where) {
  const std::string root = quoted_path(root_path);
  if (velk::platform::is_link_in_the_way(error))
    return "destination " + root + " was skipped (nothing copied to it): " + quoted_path(where) +
           " on it is a link to another place, and Velk copies only into real folders on the drive you chose - "
           "remove the link, or choose the folder it leads to as the destination";
  if (velk::platform::is_other_drive_in_the_way(error))
    return "destination " + root + " was skipped (nothing copied to it): " + quoted_path(where) +
           " on it is another drive mounted inside it, so the copy would not be on the drive you chose - choose "
           "that drive itself as the destination";
  return "destination " + root + " is unavailable and was skipped (nothing copied to it): " + error.message;
}

// What the set-up found at one destination's root: the card folder's
// parent, made or opened, or why the destination cannot take the card.
struct Judged {
  std::optional<std::string> skipped;
  velk::platform::PinnedFolder parent;
};

// The folders on the way to the card folder are made, or opened, one level
// at a time from the root, never through a link and never onto another
// drive; the last of them is kept open for the card folder. Runs on a
// thread of its own: owns everything it touches.
Judged judge_destination(const fs::path& root, const fs::path& parent, const volume::VolumeEnv& env) {
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (volume::mount_missing(root, env))
    return {"destination " + quoted_path(root) +
                " is unavailable and was skipped (nothing copied to it): its drive is not plugged in",
            {}};
  if (fs::exists(status) && !fs::is_directory(status))
    return {"destination " + quoted_path(root) + " was skipped (nothing copied to it): it is a file, not a folder", {}};
  if (!fs::is_directory(status))
    return {"destination " + quoted_path(root) +
                " was skipped (nothing copied to it): that folder is not on the drive plugged in now, and Velk does "
                "not make it",
            {}};
  auto root_dir = velk::platform::PinnedFolder::open(root);
  if (!root_dir) return {skip_sentence(root, root_dir.error(), fs::path()), {}};
  fs::path where;
  auto parent_dir = root_dir->open_below(parent, true, &where);
  if (!parent_dir) return {skip_sentence(root, parent_dir.error(), where), {}};
  return {std::nullopt, std::move(*parent_dir)};
}

// Which destinations can take the card at all, each judged on a thread of
// its own; a destination that does not answer is skipped with a sentence.
velk::Result<std::vector<velk::platform::PinnedFolder>> judge_destinations(
    RunState& run, const fs::path& parent, const std::vector<bool>& answered, const OffloadRunOptions& options) {
  const std::size_t n = run.destinations.size();
  offload::WatchedCalls<Judged> calls(run.watch);
  std::vector<std::optional<std::size_t>> call_of(n);
  for (std::size_t d = 0; d < n; ++d)
    if (answered[d])
      call_of[d] = calls.start([root = run.destinations[d], parent, env = options.volumes()](offload::Activity&) {
        return judge_destination(root, parent, env);
      });
  auto outcomes = calls.wait_all();
  std::vector<velk::platform::PinnedFolder> parents(n);
  const std::uint64_t secs = offload::whole_stall_secs(run.watch.stall_limit);
  for (std::size_t d = 0; d < n; ++d) {
    if (!call_of[d]) {
      run.warnings.push_back(unanswered_destination(run.destinations[d], secs));
      continue;
    }
    auto& outcome = outcomes[*call_of[d]];
    if (outcome.end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    if (!outcome.answered()) {
      run.warnings.push_back(unanswered_destination(run.destinations[d], secs));
      continue;
    }
    if (outcome.value->skipped) {
      run.warnings.push_back(*outcome.value->skipped);
      continue;
    }
    parents[d] = std::move(outcome.value->parent);
    run.tables.dests[d].usable = true;
  }
  return parents;
}

bool any_usable(const RunState& run) {
  return std::any_of(run.tables.dests.begin(), run.tables.dests.end(), [](const DestSlot& s) { return s.usable; });
}

// The card folder's name, chosen and claimed on every usable destination on
// a thread of its own (it reads the drives and the card).
struct Claimed {
  velk::Result<ChosenFolder> chosen = velk::Error::other("");
  std::vector<std::string> warnings;
};

Claimed choose_among(const std::shared_ptr<std::vector<velk::platform::PinnedFolder>>& held, const std::string& base,
                     std::optional<std::uint64_t> serial, const fs::path& card_root, bool media_only) {
  std::vector<fs::path> parents;
  for (const auto& p : *held) parents.push_back(p.path());
  Claimed c;
  c.chosen = choose_and_claim(parents, base, serial, card_root, media_only, c.warnings);
  // The claim's lock files are named through these folders: they are held
  // for as long as the claim.
  if (c.chosen) c.chosen->claim.hold_folders(held);
  return c;
}

// The usable destinations whose card folder parent can still be read, each
// asked on a thread of its own; those that do not answer are skipped.
// Returns how many were skipped.
velk::Result<std::size_t> skip_unanswering_parents(RunState& run) {
  offload::WatchedCalls<bool> calls(run.watch);
  std::vector<std::optional<std::size_t>> call_of(run.destinations.size());
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!run.tables.dests[d].usable) continue;
    auto dup = run.parent_dirs[d].duplicate();
    if (!dup) continue;
    auto parent = std::make_shared<velk::platform::PinnedFolder>(std::move(*dup));
    call_of[d] = calls.start([parent](offload::Activity& moved) {
      std::error_code ec;
      for (fs::directory_iterator it(parent->path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++moved;
      return true;
    });
  }
  auto outcomes = calls.wait_all();
  std::size_t skipped = 0;
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!call_of[d]) continue;
    const auto& outcome = outcomes[*call_of[d]];
    if (outcome.end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    if (outcome.answered()) continue;
    run.warnings.push_back(unanswered_destination(run.destinations[d], offload::whole_stall_secs(run.watch.stall_limit)));
    run.tables.dests[d].usable = false;
    ++skipped;
  }
  return skipped;
}

// Chooses and claims the card folder's name on every usable destination,
// on a thread of its own (it reads the drives and the card). When that does
// not answer, the destinations that no longer answer are skipped and the
// choice is made again among the others.
velk::Result<ChosenFolder> choose_watched(RunState& run, const std::string& base) {
  for (;;) {
    // The job names the parents through folders of its own, which stay
    // open for as long as it runs.
    auto held = std::make_shared<std::vector<velk::platform::PinnedFolder>>();
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.tables.dests[d].usable) continue;
      auto dup = run.parent_dirs[d].duplicate();
      if (!dup) return dup.error();
      held->push_back(std::move(*dup));
    }
    auto claimed = offload::call_watched<Claimed>(
        [held, base, serial = run.serial, card_root = run.card_root, media_only = run.layout.media_only](
            offload::Activity&) { return choose_among(held, base, serial, card_root, media_only); },
        run.watch);
    if (claimed.end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    if (claimed.answered()) {
      run.warnings.insert(run.warnings.end(), claimed.value->warnings.begin(), claimed.value->warnings.end());
      return std::move(claimed.value->chosen);
    }
    auto skipped = skip_unanswering_parents(run);
    if (!skipped) return skipped.error();
    if (!any_usable(run)) return velk::Error::other(std::string(kNoUsableDestination));
    if (*skipped == 0)
      return velk::Error::other("a drive did not answer for " +
                                std::to_string(offload::whole_stall_secs(run.watch.stall_limit)) +
                                " seconds while the card's folder was chosen on the destinations, so nothing was "
                                "copied - check the drives and their connections, then run the card again");
  }
}

// A planted name where the journal goes (a link, or a second name of another
// file) is taken away before the journal is read, so the run neither reads
// nor appends to what it points to; the card is then copied there afresh.
void remove_planted_journal(const fs::path& root, const velk::platform::PinnedFolder& proof,
                            std::vector<std::string>& warnings) {
  const std::string name(journal::kJournalFileName);
  struct stat st {};
  if (::fstatat(proof.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink > 1)) return;
  if (::unlinkat(proof.fd(), name.c_str(), 0) != 0) return;  // then the journal refuses it
  warnings.push_back("the journal on " + quoted_path(root) +
                     " was a link to another file, not a record of its own, so it was removed and not followed; the "
                     "card is copied there afresh");
}

// What every destination's preparation shares.
struct PrepareInput {
  std::vector<ListedFile> listing;
  std::set<std::string> keep;  // destination-relative names of the listing
  fs::path card_folder;        // relative to every destination root
  std::string name;            // the card folder's own name
  std::uint64_t total_bytes = 0;
  std::optional<std::uint64_t> serial;
  Layout layout;
  volume::VolumeEnv env;
};

// One destination made ready for the copy.
struct Prepared {
  std::vector<std::string> warnings;  // in the order they arose
  bool usable = false;
  std::optional<journal::Journal> journal;
  velk::platform::PinnedFolder card_dir;
  velk::platform::PinnedFolder proof_dir;
  volume::Independence independence;
  std::uint64_t cleared = 0;  // partial files an interrupted copy left
};

// Journal, free space, card folder, proof folder and identity files of one
// destination, the drive its card folder is on and the partial files left
// there. The card folder is opened below its parent's open folder, without
// following a link, and stays open for the run. Runs on a thread of its
// own: owns everything it touches.
Prepared prepare_destination(const fs::path& root, const velk::platform::PinnedFolder& parent_dir,
                             const PrepareInput& in, offload::Activity& moved) {
  Prepared out;
  const fs::path parent_rel = in.card_folder.parent_path();
  fs::path where;
  const auto skip = [&](const velk::Error& e, const fs::path& at) {
    out.warnings.push_back(skip_sentence(root, e, at));
    return std::move(out);
  };

  // What is there already: an earlier folder of this name and its journal.
  std::optional<velk::platform::PinnedFolder> card;
  std::optional<velk::platform::PinnedFolder> proof;
  auto existing = parent_dir.open_below(in.name, false, &where);
  if (!existing && !velk::platform::is_missing_folder(existing.error())) return skip(existing.error(), parent_rel / where);
  if (existing) {
    card = std::move(*existing);
    auto existing_proof = card->open_below(kProofFolderName, false, &where);
    if (!existing_proof && !velk::platform::is_missing_folder(existing_proof.error()))
      return skip(existing_proof.error(), in.card_folder / where);
    if (existing_proof) proof = std::move(*existing_proof);
  }
  const auto load_journal = [&]() -> bool {
    remove_planted_journal(root, *proof, out.warnings);
    auto loaded = journal::Journal::load(proof->path() / journal::kJournalFileName);
    if (!loaded) {
      out.warnings.push_back("destination " + quoted_path(root) +
                             " was skipped: its earlier record could not be read (" + loaded.error().message + ")");
      return false;
    }
    out.journal = std::move(*loaded);
    return true;
  };
  if (proof && !load_journal()) return out;
  ++moved;

  if (const auto free = volume::free_space(root, in.env)) {
    std::uint64_t accounted = 0;
    if (out.journal)
      for (const auto& f : in.listing)
        if (f.seen && out.journal->still_matches(f.name, *f.seen))
          if (const auto entry = out.journal->get(f.name)) accounted += entry->size;
    const std::uint64_t needed = in.total_bytes > accounted ? in.total_bytes - accounted : 0;
    if (*free < needed) {
      out.warnings.push_back("destination " + quoted_path(root) + " was skipped: not enough space (needs " +
                             std::to_string(needed) + " bytes, " + std::to_string(*free) + " free)");
      return out;
    }
  }
  ++moved;

  if (!card) {
    auto made = parent_dir.open_below(in.name, true, &where);
    if (!made) return skip(made.error(), parent_rel / where);
    card = std::move(*made);
  }
  if (!proof) {
    auto made = card->open_below(kProofFolderName, true, &where);
    if (!made) return skip(made.error(), in.card_folder / where);
    proof = std::move(*made);
    if (!load_journal()) return out;
  }
  if (in.serial) (void)write_identity_files(proof->path(), *in.serial, in.layout);
  ::unlinkat(proof->fd(), std::string(kCompleteFileName).c_str(), 0);
  ++moved;

  out.independence = volume::independence_of(card->path(), in.env);
  ++moved;
  out.cleared = clear_partials(card->path(), in.keep);
  out.card_dir = std::move(*card);
  out.proof_dir = std::move(*proof);
  out.usable = true;
  return out;
}

// Every usable destination made ready, each on a thread of its own; one that
// does not answer is skipped with a sentence.
velk::Status prepare_destinations(RunState& run, const std::string& name, const OffloadRunOptions& options) {
  auto in = std::make_shared<PrepareInput>();
  in->listing = run.listing;
  for (const auto& f : run.listing) in->keep.insert(velk::rel_name(f.dest_rel));
  in->card_folder = run.card_folder;
  in->name = name;
  in->total_bytes = run.total_bytes;
  in->serial = run.serial;
  in->layout = run.layout;
  in->env = options.volumes();

  const std::size_t n = run.destinations.size();
  offload::WatchedCalls<Prepared> calls(run.watch);
  std::vector<std::optional<std::size_t>> call_of(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (!run.tables.dests[d].usable) continue;
    auto dup = run.parent_dirs[d].duplicate();
    if (!dup) {
      run.warnings.push_back(skip_sentence(run.destinations[d], dup.error(), fs::path()));
      run.tables.dests[d].usable = false;
      continue;
    }
    auto parent = std::make_shared<velk::platform::PinnedFolder>(std::move(*dup));
    call_of[d] = calls.start([root = run.destinations[d], parent, in](offload::Activity& moved) {
      return prepare_destination(root, *parent, *in, moved);
    });
  }
  auto outcomes = calls.wait_all();

  std::vector<volume::Independence> independence(n);
  std::vector<std::uint64_t> cleared(n, 0);
  const std::uint64_t secs = offload::whole_stall_secs(run.watch.stall_limit);
  for (std::size_t d = 0; d < n; ++d) {
    if (!call_of[d]) continue;
    DestSlot& slot = run.tables.dests[d];
    auto& outcome = outcomes[*call_of[d]];
    if (outcome.end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    slot.usable = false;
    if (!outcome.answered()) {
      run.warnings.push_back(unanswered_destination(run.destinations[d], secs));
      continue;
    }
    Prepared& p = *outcome.value;
    run.warnings.insert(run.warnings.end(), p.warnings.begin(), p.warnings.end());
    if (!p.usable) continue;
    slot.usable = true;
    slot.journal = std::make_shared<journal::Journal>(std::move(*p.journal));
    slot.card_dir = std::move(p.card_dir);
    slot.proof_dir = std::move(p.proof_dir);
    independence[d] = std::move(p.independence);
    cleared[d] = p.cleared;
  }
  if (!any_usable(run)) return velk::Error::other(std::string(kNoUsableDestination));
  warn_about_independence(run, independence);

  for (std::size_t d = 0; d < n; ++d) {
    if (!run.tables.dests[d].usable || cleared[d] == 0) continue;
    run.warnings.push_back("cleared " + std::to_string(cleared[d]) + " unfinished cop" + (cleared[d] == 1 ? "y" : "ies") +
                           " left on " + quoted_path(run.destinations[d]) + " by an earlier copy that was interrupted");
  }
  return {};
}

}  // namespace

std::string unanswered_destination(const fs::path& root, std::uint64_t secs) {
  return "destination " + quoted_path(root) + " was skipped (nothing copied to it): it did not answer for " +
         std::to_string(secs) + " seconds - check the drive or its network connection, then run the card again";
}

velk::Result<RunState> set_up_run(const fs::path& card_root, const std::vector<fs::path>& destinations, Layout layout,
                                  const std::set<std::string>& skip, const OffloadRunOptions& options,
                                  const std::atomic<bool>& stop) {
  if (auto s = refuse_by_text(destinations, layout); !s) return s.error();
  const offload::CallWatch watch{&stop, options.copy.stall_limit, options.copy.poll_interval};
  auto canonical = canonical_paths(card_root, destinations, watch);
  if (!canonical) return canonical.error();
  if (auto s = refuse_request(*canonical, destinations); !s) return s.error();

  RunState run(destinations.size());
  run.watch = watch;
  run.card = std::make_shared<offload::CardReads>(options.copy.file_io, watch);
  run.card_root = card_root;
  run.destinations = destinations;
  run.layout = std::move(layout);
  auto scan = run.card->call<CardScan>(
      [card_root](offload::Activity& moved) { return scan_card(card_root, moved); }, "its files were listed");
  if (!scan) return scan.error();
  warn_about_links(run, scan->links);
  if (auto s = plan_listing(run, std::move(*scan), skip); !s) return s.error();

  const fs::path rel = run.layout.rel_root();
  const fs::path parent = rel.has_parent_path() ? rel.parent_path() : fs::path();
  const std::string base = rel.has_filename() ? velk::path_text(rel.filename()) : run.layout.card;
  if (options.card_serial) {
    run.serial = options.card_serial(card_root);
  } else {
    auto serial = run.card->call<std::optional<std::uint64_t>>(
        [card_root, env = options.volumes()](offload::Activity&) -> velk::Result<std::optional<std::uint64_t>> {
          return volume::volume_serial(card_root, env);
        },
        "its serial number was read");
    if (!serial) return serial.error();
    run.serial = *serial;
  }

  for (const auto& d : destinations)
    if (auto s = ensure_inside(d, d / rel); !s) return s.error();
  std::vector<bool> answered(destinations.size());
  for (std::size_t d = 0; d < destinations.size(); ++d) answered[d] = canonical->destinations[d].has_value();
  auto parents = judge_destinations(run, parent, answered, options);
  if (!parents) return parents.error();
  run.parent_dirs = std::move(*parents);
  if (!any_usable(run)) return velk::Error::other(std::string(kNoUsableDestination));

  // The earlier folders are judged, and the claims' lock files made, in the
  // parents the run holds open.
  auto chosen = choose_watched(run, base);
  if (!chosen) return chosen.error();
  run.claim = std::move(chosen->claim);
  run.card_folder = parent / chosen->name;
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    run.tables.dests[d].card_folder = destinations[d] / run.card_folder;
    if (auto s = ensure_inside(destinations[d], run.tables.dests[d].card_folder); !s) return s.error();
  }

  if (auto s = prepare_destinations(run, chosen->name, options); !s) return s.error();
  run.files.reserve(run.listing.size());
  return run;
}

}  // namespace offload_core::card
