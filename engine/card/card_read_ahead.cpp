#include "engine/card/card_read_ahead.h"

#include <algorithm>

namespace offload_core::card {

void CardReadAhead::ahead_of(std::size_t index) {
  while (!asked_.empty() && asked_.front().first <= index) {
    bytes_ -= asked_.front().second;
    asked_.pop_front();
  }
  next_ = std::max(next_, index + 1);
  while (next_ < run_.listing.size() && next_ <= index + kFiles && bytes_ < kBytes) {
    const std::uint64_t asked = io_.read_ahead(run_.card_root / run_.listing[next_].rel, max_file_bytes_);
    if (asked > 0) {
      asked_.emplace_back(next_, asked);
      bytes_ += asked;
    }
    ++next_;
  }
}

}  // namespace offload_core::card
