/*
 * Picks the folder name a card gets on its destinations and holds that name against other runs.
 * Numbered names are tried in order; one is taken when no run in this process has claimed it, no
 * lock on it is held elsewhere and the judgement accepts it under each parent. The choice works
 * from a snapshot of the claimed keys, so choose_and_claim checks again under the mutex before
 * adding its own and starts over if another run was faster. The claim it returns owns keys and
 * locks, and releasing it frees the name.
 */
#include "engine/card/folder_choice.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/no_destructor.h"
#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/listing.h"
#include "engine/clips/contents.h"
#include "engine/journal/journal.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

// CLAIMED_FOLDERS: one key per destination card folder of every run going on
// in this process, in the order they were added.
struct ClaimedFolders {
  // Held only while keys is read or changed. Folder checks, key building and lock files are
  // handled outside it, so a slow drive does not hold up other runs.
  std::mutex mutex;
  std::vector<std::string> keys;
};

ClaimedFolders& claimed_folders() {
  static velk::NoDestructor<ClaimedFolders> folders;
  return *folders;
}

// The root locale keeps keys independent of the user's language settings, which could otherwise
// change how letters such as "I" are lower-cased.
std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Several parents can raise the same sentence about one folder name; the list keeps it once.
void warn_once(std::vector<std::string>& warnings, std::string sentence) {
  if (std::find(warnings.begin(), warnings.end(), sentence) == warnings.end()) warnings.push_back(std::move(sentence));
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Inserted values are not scanned again, so a folder name containing "{}" stays as it is. A
    // "{}" left over after the last value is copied literally.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out.append(*it++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

constexpr std::string_view kContentsDiffer =
    "an earlier copy of this card at '{}' is in {}; this run is {}, so it is filed as a fresh copy beside it";
constexpr std::string_view kIdentityDiffers =
    "this card's identity matches the earlier session at '{}', but its contents differ (a different card, or one "
    "formatted since) - filed as a new card";

// True when the folder holds a file that is neither a partial copy nor part
// of its "_verification" folder. An unreadable folder counts as holding one.
bool holds_copied_files(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return true;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    // Only the proof folder at the top level is passed over; a folder of that name further down is
    // searched like any other.
    if (it.depth() == 0 && it->path().filename() == kProofFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    // The entry itself is examined, so a link is neither a directory nor a regular file and counts
    // as a held file below.
    const auto type = it->symlink_status(ec).type();
    if (ec) return true;
    if (type == fs::file_type::directory) continue;
    const std::string name = it->path().filename().native();
    // The length test means that a file named exactly like the suffix is not taken for a partial
    // copy.
    if (type == fs::file_type::regular && name.size() > kPartialSuffix.size() &&
        name.ends_with(kPartialSuffix))
      continue;
    return true;
  }
  return false;
}

bool journal_has_entries(const fs::path& folder) {
  const auto journal = journal::Journal::load(proof_folder(folder) / journal::kJournalFileName);
  return journal && !journal->entries().empty();
}

enum class Verdict { Acceptable, Rejected };

// Judges one folder under one parent; name is used only in the warnings. When the card's serial
// and the folder's recorded one are both known, they lead the decision. When either is missing,
// the stricter rules in the second half apply.
Verdict judge(const fs::path& folder, const std::string& name, std::optional<std::uint64_t> serial,
              const fs::path& card_root, std::string_view run_word, std::vector<std::string>& warnings) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return Verdict::Acceptable;  // no such folder: a free name

  const std::string recorded = recorded_contents(folder);
  const bool same_contents = recorded == run_word;
  auto contents_warning = [&] {
    warn_once(warnings, fill(kContentsDiffer, {name, clips::Contents::describe(recorded),
                                               clips::Contents::describe(run_word)}));
  };

  const auto card_id = read_card_id(folder);
  if (serial && card_id) {
    // Another card's folder is refused without a warning; the search simply goes on to the next
    // number.
    if (*card_id != *serial) return Verdict::Rejected;
    if (!card_matches_journal(card_root, folder)) {
      warn_once(warnings, fill(kIdentityDiffers, {name}));
      return Verdict::Rejected;
    }
    // The completion marker is not consulted on this branch, so this card's own folder is taken
    // again whether its copy was finished or not.
    if (same_contents) return Verdict::Acceptable;
    contents_warning();
    return Verdict::Rejected;
  }

  // Identity unknown. A finished copy is never reused; an unfinished one is
  // continued only when nothing in it can be a stranger's footage (it holds
  // no copies yet, or its journal shows them to be this card's), since the
  // run would replace same-named files there.
  if (has_complete_marker(folder)) return Verdict::Rejected;
  if (!same_contents) {
    contents_warning();
    return Verdict::Rejected;
  }
  if (!holds_copied_files(folder)) return Verdict::Acceptable;
  // A match alone is not enough when copied files are present: the journal must also load and have
  // entries, otherwise nothing ties those files to this card.
  if (journal_has_entries(folder) && card_matches_journal(card_root, folder)) return Verdict::Acceptable;
  return Verdict::Rejected;
}

// A claim under one parent rules the name out for all of them, because the card's folder has the
// same name on each destination.
bool is_claimed(const std::vector<fs::path>& parents, const std::string& name, const std::vector<std::string>& claimed) {
  for (const auto& parent : parents) {
    const std::string key = claim_key(parent / name);
    if (std::find(claimed.begin(), claimed.end(), key) != claimed.end()) return true;
  }
  return false;
}

}  // namespace

// Builds the text by which two spellings of one folder are recognised as the same.
std::string claim_key(const fs::path& card_folder) {
  fs::path path = card_folder;
  if (card_folder.has_parent_path() && card_folder.has_filename()) {
    std::error_code ec;
    // The parent is resolved and not the card folder, since canonical fails on a path that does
    // not exist and a folder for a new card may not have been made yet. If the parent cannot be
    // resolved, the path is used as given.
    const fs::path parent = fs::canonical(card_folder.parent_path(), ec);
    if (!ec) path = parent / card_folder.filename();
  }
  std::string text = velk::path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Under one parent "A001" and "a001" give the same key. On a drive that tells them apart this
  // costs a free name, but it does not let two runs share a folder.
  return unicode_lower(text);
}

fs::path claim_lock_path(const fs::path& parent, const std::string& name) {
  // The lock lies beside the card folder and not in it, so it can be taken before the folder
  // exists: "A001" gives ".A001.velk-claim".
  return parent / ("." + name + ".velk-claim");
}

bool FolderLocks::take(const std::string& name) {
  // Drops the locks of the name tried before, so held_ belongs to one name at a time.
  release();
  for (const auto& parent : parents_) {
    std::optional<velk::platform::FileLock> lock;
    switch (velk::platform::FileLock::try_take(claim_lock_path(parent, name), lock)) {
      case velk::platform::FileLock::Outcome::Taken: held_.push_back(std::move(*lock)); break;
      // One parent held by another run refuses the name everywhere, so the locks already taken on
      // earlier parents are given back.
      case velk::platform::FileLock::Outcome::HeldElsewhere: release(); return false;
      // The name is not refused for this, so a result of true does not prove that a lock is held
      // under each parent.
      case velk::platform::FileLock::Outcome::Unavailable: break;
    }
  }
  return true;
}

// How long letting go of a claim's locks is waited for.
constexpr std::chrono::seconds kLetGoGrace{2};

// Releases its own claim first, since keys merely overwritten would stay in the process-wide list.
// The other claim is emptied so that it cannot release what now belongs here.
FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
  if (this != &other) {
    release();
    keys_ = std::move(other.keys_);
    locks_ = std::move(other.locks_);
    folders_ = std::move(other.folders_);
    other.keys_.clear();
    other.locks_.reset();
  }
  return *this;
}

// The file locks go first and the keys last, so other runs in this process see the name as taken
// until the locks are gone or the wait has run out. A second call finds both empty and does
// nothing.
void FolderClaim::release() {
  if (locks_) {
    // A healthy drive lets go at once, before the run ends; a drive that
    // does not answer keeps the thread, and the folders it names them by.
    auto done = std::make_shared<std::promise<void>>();
    // The promise is shared with the thread, so it still exists if the wait times out and the
    // thread sets it only after this call has returned.
    auto let_go = done->get_future();
    try {
      std::thread([locks = std::move(*locks_), folders = std::move(folders_), done]() mutable {
        locks.release();
        done->set_value();
      }).detach();
      (void)let_go.wait_for(kLetGoGrace);
    } catch (const std::system_error&) {
      // No thread: the locks go with this claim, here.
    }
    locks_.reset();
    folders_.reset();
  }
  if (keys_.empty()) return;
  auto& folders = claimed_folders();
  std::lock_guard lock(folders.mutex);
  // choose_and_claim adds a key only when no run holds it, so the entries equal to these keys
  // belong to this claim.
  std::erase_if(folders.keys, [this](const std::string& key) {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  });
  keys_.clear();
}

// Returns a copy that may be out of date once the mutex is let go, which is why choose_and_claim
// looks at the list a second time.
std::vector<std::string> claimed_folder_keys() {
  auto& folders = claimed_folders();
  std::lock_guard lock(folders.mutex);
  return folders.keys;
}

std::optional<std::string> choose_card_segment(const std::vector<fs::path>& parents, const std::string& base,
                                               std::optional<std::uint64_t> serial, const fs::path& card_root,
                                               bool media_only, const std::vector<std::string>& claimed,
                                               std::vector<std::string>& warnings) {
  // Without locks the name is only worked out: nothing is reserved on the drives, and another run
  // may still take it.
  return choose_card_segment(parents, base, serial, card_root, media_only, claimed, warnings, nullptr);
}

std::optional<std::string> choose_card_segment(const std::vector<fs::path>& parents, const std::string& base,
                                               std::optional<std::uint64_t> serial, const fs::path& card_root,
                                               bool media_only, const std::vector<std::string>& claimed,
                                               std::vector<std::string>& warnings, FolderLocks* locks) {
  const std::string_view run_word = media_only ? "media" : "full";
  for (int number = 1; number <= 9999; ++number) {
    // The first try has no number, so the sequence for "A001" is "A001", "A001_2", "A001_3" and so
    // on up to "A001_9999".
    const std::string name = number == 1 ? base : base + "_" + std::to_string(number);
    if (is_claimed(parents, name, claimed)) continue;
    if (locks && !locks->take(name)) continue;  // another run works in it right now
    bool acceptable = true;
    for (const auto& parent : parents) {
      // One refusal is enough to move on, because the same name must do for each parent. Warnings
      // raised for a refused name stay in the list and tell why the card was given a number.
      if (judge(parent / name, name, serial, card_root, run_word, warnings) == Verdict::Rejected) {
        acceptable = false;
        break;
      }
    }
    // Returns with the name's locks still in the caller's FolderLocks; a refused name gives them
    // back below.
    if (acceptable) return name;
    if (locks) locks->release();
  }
  // The search cannot go on: the last resort is taken without judging what
  // the drives hold there, but never while another run works in it.
  const std::string last = base + "_x";
  if (is_claimed(parents, last, claimed)) return std::nullopt;
  if (locks && !locks->take(last)) return std::nullopt;
  return last;
}

velk::Result<ChosenFolder> choose_and_claim(const std::vector<fs::path>& parents, const std::string& base,
                                            std::optional<std::uint64_t> serial, const fs::path& card_root,
                                            bool media_only, std::vector<std::string>& warnings) {
  auto& folders = claimed_folders();
  for (;;) {
    const std::vector<std::string> claimed = claimed_folder_keys();
    // Each pass starts from the caller's warnings, so sentences from a pass that has to be
    // repeated are not carried along.
    std::vector<std::string> attempt_warnings = warnings;
    FolderLocks locks(parents);
    std::optional<std::string> name =
        choose_card_segment(parents, base, serial, card_root, media_only, claimed, attempt_warnings, &locks);
    if (!name)
      return velk::Error::other("no folder name is free for card '" + base + "': '" + base + "' to '" + base +
                                "_9999' and '" + base + "_x' are all taken, by other cards or by offloads running "
                                "now - nothing was copied; wait for the other offloads to finish, or give this card "
                                "another name");
    std::vector<std::string> keys;
    keys.reserve(parents.size());
    // Keys are built before the mutex is taken, because claim_key resolves the parent on the drive
    // and can be slow.
    for (const auto& parent : parents) keys.push_back(claim_key(parent / *name));

    // From here the second check and the insertion are one step under the mutex; if it were let go
    // between them, two runs could both find the name free and claim it.
    std::lock_guard lock(folders.mutex);
    const bool taken_meanwhile = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return std::find(folders.keys.begin(), folders.keys.end(), key) != folders.keys.end();
    });
    // Another run claimed the name while we looked: look again.
    if (taken_meanwhile) continue;
    folders.keys.insert(folders.keys.end(), keys.begin(), keys.end());
    // The caller's list changes only when a folder was claimed; the error return above leaves it
    // as it was.
    warnings = std::move(attempt_warnings);
    return ChosenFolder{std::move(*name), FolderClaim(std::move(keys), std::move(locks))};
  }
}

}  // namespace offload_core::card
