// The folders below one destination's card folder that the run's files went
// into, held open so that the next file for the same folder is not walked to
// again, level by level, from the card folder. A folder is held as it was
// opened: the walk that opened it refused links and other drives in the
// way, and its descriptor keeps naming that very folder whatever is later
// renamed around it.
//
// Only the last few folders used are held (a card of thousands of folders
// must not hold a descriptor for each); a folder let go of here stays open
// for as long as a file still in flight holds it.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/pinned_folder.h"

namespace offload_core::card {

class OpenFolders {
 public:
  using Folder = std::shared_ptr<velk::platform::PinnedFolder>;

  // The folder held for `below` (relative to the card folder), if any.
  Folder find(const std::filesystem::path& below) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->first != below) continue;
      if (it != held_.begin()) {
        auto found = std::move(*it);
        held_.erase(it);
        held_.push_front(std::move(found));
      }
      return held_.front().second;
    }
    return nullptr;
  }

  void hold(const std::filesystem::path& below, Folder folder) {
    held_.emplace_front(below, std::move(folder));
    if (held_.size() > kHeld) held_.pop_back();
  }

 private:
  static constexpr std::size_t kHeld = 8;
  std::deque<std::pair<std::filesystem::path, Folder>> held_;
};

}  // namespace offload_core::card
