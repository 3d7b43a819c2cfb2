// The one card folder name a run uses on all its destinations, and the
// process-wide claims that keep two runs going at once out of one folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/file_lock.h"

namespace offload_core::card {

// The claim key of a card folder: its canonical parent joined with its
// name, as text with "/" separators, no trailing "/", lower-cased (full
// Unicode), so two spellings of one folder give one key. Reads the disk to
// resolve the parent.
std::string claim_key(const std::filesystem::path& card_folder);

// The lock file beside a card folder that a run holds (flock) for as long
// as it works in that folder: "." + name + ".velk-claim" in its parent.
std::filesystem::path claim_lock_path(const std::filesystem::path& parent, const std::string& name);

// Claims seen by every process: the run's lock on each of its card folders.
// Another program (or another run of this one) that finds a folder's lock
// held treats the folder as claimed. A destination where no lock can be
// made (a full or read-only drive, a file system without locks) is left
// unlocked; nothing can be copied there anyway, or the drive takes no locks.
class FolderLocks {
 public:
  explicit FolderLocks(std::vector<std::filesystem::path> parents) : parents_(std::move(parents)) {}

  // Locks the name under every parent, without waiting; false, holding
  // nothing, when another run holds any of them. Blocks on the drives.
  bool take(const std::string& name);
  // Lets every lock go.
  void release() { held_.clear(); }

 private:
  std::vector<std::filesystem::path> parents_;
  std::vector<velk::platform::FileLock> held_;
};

// The keys one run added to CLAIMED_FOLDERS and its locks on the folders;
// they are released when the claim goes away, however the run ends.
class FolderClaim {
 public:
  FolderClaim() = default;
  explicit FolderClaim(std::vector<std::string> keys, std::optional<FolderLocks> locks = std::nullopt)
      : keys_(std::move(keys)), locks_(std::move(locks)) {}
  FolderClaim(FolderClaim&& other) noexcept
      : keys_(std::move(other.keys_)), locks_(std::move(other.locks_)), folders_(std::move(other.folders_)) {
    other.keys_.clear();
    other.locks_.reset();
  }
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() { release(); }

  // Keeps `folders` (what the locks' names reach their folders through)
  // for as long as the locks are held.
  void hold_folders(std::shared_ptr<const void> folders) { folders_ = std::move(folders); }

  const std::vector<std::string>& keys() const { return keys_; }
  // The keys go at once; the locks are let go on a thread of their own,
  // waited for a moment only: letting go of a lock file asks its drive,
  // which may not answer.
  void release();

 private:
  std::vector<std::string> keys_;
  std::optional<FolderLocks> locks_;
  std::shared_ptr<const void> folders_;
};

// A copy of CLAIMED_FOLDERS as it is now, in the order the keys were added.
std::vector<std::string> claimed_folder_keys();

// The folder name to use under every parent (the card folder's parent on
// each usable destination): the base name, else base_2 ... base_9999, else
// base_x untested on the drives; nothing when even base_x is claimed (two
// cards must never share one folder). A name is refused when it is claimed, when an earlier
// folder of that name belongs to another card, to this card in another
// contents setting, or to a finished copy of unknown identity, or when a
// folder of unknown identity already holds files that its journal does not
// show to be this card's. Reads the destinations and the card.
// Appends the operator's warnings (each sentence once) to `warnings`.
std::optional<std::string> choose_card_segment(const std::vector<std::filesystem::path>& parents, const std::string& base,
                                std::optional<std::uint64_t> serial, const std::filesystem::path& card_root,
                                bool media_only, const std::vector<std::string>& claimed,
                                std::vector<std::string>& warnings);

// The same, taking the locks of each name before it is judged (a name whose
// lock another run holds is claimed), so no other process can fill the
// folder between the judgement and the copy. The chosen name's locks stay
// held in `locks`.
std::optional<std::string> choose_card_segment(const std::vector<std::filesystem::path>& parents, const std::string& base,
                                std::optional<std::uint64_t> serial, const std::filesystem::path& card_root,
                                bool media_only, const std::vector<std::string>& claimed,
                                std::vector<std::string>& warnings, FolderLocks* locks);

struct ChosenFolder {
  std::string name;
  FolderClaim claim;
};

// Chooses the name (choose_card_segment, with locks) and claims
// parent/name on every parent. The destinations are read without holding the claim lock, so one
// drive that stops answering never holds up other runs; the lock is taken
// only to compare and add keys, and the choice is made again when another
// run claimed the name meanwhile. Fails, with the operator's sentence, when
// every name down to the last resort is claimed.
velk::Result<ChosenFolder> choose_and_claim(const std::vector<std::filesystem::path>& parents, const std::string& base,
                              std::optional<std::uint64_t> serial, const std::filesystem::path& card_root,
                              bool media_only, std::vector<std::string>& warnings);

}  // namespace offload_core::card
