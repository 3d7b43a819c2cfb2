// The one card folder name a run uses on all its destinations, and the
// process-wide claims that keep two runs going at once out of one folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace offload_core::card {

// The claim key of a card folder: its canonical parent joined with its
// name, as text with "/" separators, no trailing "/", lower-cased (full
// Unicode), so two spellings of one folder give one key. Reads the disk to
// resolve the parent.
std::string claim_key(const std::filesystem::path& card_folder);

// The keys one run added to CLAIMED_FOLDERS; they are released when the
// claim goes away, however the run ends.
class FolderClaim {
 public:
  FolderClaim() = default;
  explicit FolderClaim(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  FolderClaim(FolderClaim&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() { release(); }

  const std::vector<std::string>& keys() const { return keys_; }
  void release();

 private:
  std::vector<std::string> keys_;
};

// A copy of CLAIMED_FOLDERS as it is now, in the order the keys were added.
std::vector<std::string> claimed_folder_keys();

// The folder name to use under every parent (the card folder's parent on
// each usable destination): the base name, else base_2 ... base_9999, else
// base_x untested. A name is refused when it is claimed, when an earlier
// folder of that name belongs to another card, to this card in another
// contents setting, or to a finished copy of unknown identity, or when a
// folder of unknown identity already holds files that its journal does not
// show to be this card's. Reads the destinations and the card; never fails.
// Appends the operator's warnings (each sentence once) to `warnings`.
std::string choose_card_segment(const std::vector<std::filesystem::path>& parents, const std::string& base,
                                std::optional<std::uint64_t> serial, const std::filesystem::path& card_root,
                                bool media_only, const std::vector<std::string>& claimed,
                                std::vector<std::string>& warnings);

struct ChosenFolder {
  std::string name;
  FolderClaim claim;
};

// Chooses the name (choose_card_segment) and claims parent/name on every
// parent. The destinations are read without holding the claim lock, so one
// drive that stops answering never holds up other runs; the lock is taken
// only to compare and add keys, and the choice is made again when another
// run claimed the name meanwhile.
ChosenFolder choose_and_claim(const std::vector<std::filesystem::path>& parents, const std::string& base,
                              std::optional<std::uint64_t> serial, const std::filesystem::path& card_root,
                              bool media_only, std::vector<std::string>& warnings);

}  // namespace offload_core::card
