/*
 * Keeps a sliding window of small files requested ahead of the copy. Each call retires the entries
 * the copy has reached, extends the window within its file and byte limits, and offers the waiting
 * paths as one batch; a refused batch stays queued.
 */
#include "engine/card/card_read_ahead.h"

#include <algorithm>
#include <memory>

#include "engine/card/listing.h"

namespace offload_core::card {

void CardReadAhead::ahead_of(std::size_t index) {
  while (!asked_.empty() && asked_.front().first <= index) {
    bytes_ -= asked_.front().second;
    asked_.pop_front();
  }
  // Keeps the window past the current file even when index jumps ahead.
  next_ = std::max(next_, index + 1);
  while (next_ < run_.listing.size() && next_ <= index + kFiles && bytes_ < kBytes) {
    const ListedFile& f = run_.listing[next_];
    const std::uint64_t size = f.seen ? listed_len(f.rel, *f.seen) : 0;
    if (size > 0 && size <= max_file_bytes_) {
      asked_.emplace_back(next_, size);
      bytes_ += size;
      waiting_.push_back(run_.card_root / f.rel);
    }
    ++next_;
  }
  if (waiting_.empty()) return;
  auto batch = std::make_shared<std::vector<std::filesystem::path>>(waiting_);
  // The task captures its own batch and not this object, so waiting_ can be cleared as soon as the
  // batch is accepted.
  if (run_.card->ahead([batch, io = run_.card->io(), max = max_file_bytes_] {
        for (const auto& path : *batch) (void)io->read_ahead(path, max);
      }))
    waiting_.clear();
}

}  // namespace offload_core::card
