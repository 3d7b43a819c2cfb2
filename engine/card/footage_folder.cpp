/*
 * Picks the folder where most of a card's footage lies. One pass with an explicit work stack turns
 * the tree into a flat vector of records, each with the bytes directly in that folder and its
 * parent's index; the choice is then made from those records alone, without going back to the
 * disk. Errors never fail the call: a folder that can't be opened gets no record, and a file that
 * can't be sized adds no bytes.
 */
#include "engine/card/footage_folder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/listing.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;

// Folders below this depth are still listed; their subfolders are not.
constexpr int kMaxListedDepth = 10;

struct FolderRecord {
  fs::path path;
  std::optional<std::size_t> parent;  // index of the parent's record
  std::uint64_t direct_bytes = 0;
};

struct Pending {
  fs::path path;
  int depth = 0;
  std::optional<std::size_t> parent;
};

bool is_left_out(const std::string& name) {
  return name.empty() || name.front() == '.' || name == kProofFolderName ||
         (name.size() >= kPartialSuffix.size() && name.ends_with(kPartialSuffix));
}

// Every folder that could be listed, in the order it was listed.
std::vector<FolderRecord> list_folders(const fs::path& card_folder) {
  std::vector<FolderRecord> records;
  std::vector<Pending> work{{card_folder, 0, std::nullopt}};
  while (!work.empty()) {
    Pending current = std::move(work.back());
    work.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current.path, ec);
    if (ec) continue;
    // The record is appended before its sub-folders are pushed, so a parent's index is valid and
    // lower than its children's. Folders refer to each other by index because push_back may move
    // the records.
    const std::size_t index = records.size();
    records.push_back({current.path, current.parent, 0});
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      if (is_left_out(velk::path_text(entry.path().filename()))) continue;
      std::error_code type_ec;
      const fs::file_status status = entry.symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        if (current.depth < kMaxListedDepth) work.push_back({entry.path(), current.depth + 1, index});
      } else if (fs::is_regular_file(status)) {
        std::error_code size_ec;
        const std::uintmax_t size = entry.file_size(size_ec);
        if (!size_ec) records[index].direct_bytes += size;
      }
    }
  }
  return records;
}

}  // namespace

fs::path footage_folder(const fs::path& card_folder) {
  const std::vector<FolderRecord> records = list_folders(card_folder);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].direct_bytes == 0) continue;
    if (!chosen || records[i].direct_bytes >= records[*chosen].direct_bytes) chosen = i;
  }
  if (!chosen || !records[*chosen].parent) return card_folder;

  const FolderRecord& folder = records[*chosen];
  const FolderRecord& parent = records[*folder.parent];
  if (parent.direct_bytes != 0) return folder.path;
  std::size_t siblings = 0;
  // The chosen folder is counted among its own siblings, so a split needs one more beside it. With
  // 100 bytes in the chosen folder, a sibling of 20 passes (20 * 5 = 100), while one of 19 makes
  // the chosen folder the answer.
  for (const auto& other : records) {
    if (other.parent != folder.parent) continue;
    ++siblings;
    // Each sibling holds at least a fifth of the chosen folder's bytes.
    if (other.direct_bytes * 5 < folder.direct_bytes) return folder.path;
  }
  return siblings >= 2 ? parent.path : folder.path;
}

}  // namespace offload_core::card
