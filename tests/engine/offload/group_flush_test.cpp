#include "engine/offload/group_flush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace offload_core::offload {
namespace {

using namespace std::chrono_literals;

// What the copies of one test share: which flushes returned, and how many
// ran at once.
struct Drive {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> flushed;
  int running = 0;
  int most_at_once = 0;
};

// A copy whose flush takes a moment, fails when told to, and (copy 0)
// returns only once copy 1 has been flushed: flushes made one after another
// could never get past it.
class SlowCopy final : public velk::platform::WritableFile {
 public:
  SlowCopy(std::shared_ptr<Drive> drive, std::size_t index, bool fails)
      : drive_(std::move(drive)), index_(index), fails_(fails) {}
  velk::Status write_all(const void*, std::size_t) override { return {}; }
  velk::Status flush_to_medium() override {
    std::unique_lock lock(drive_->mutex);
    drive_->most_at_once = std::max(drive_->most_at_once, ++drive_->running);
    const bool waited = index_ != 0 || drive_->changed.wait_for(lock, 10s, [&] { return drive_->flushed[1]; });
    if (index_ != 0) drive_->changed.wait_for(lock, 5ms);
    --drive_->running;
    drive_->flushed[index_] = true;
    drive_->changed.notify_all();
    if (!waited) return velk::Error::other("copy 1 was never flushed while copy 0 was");
    if (fails_) return velk::Error::from_errno(EIO);
    return {};
  }

 private:
  std::shared_ptr<Drive> drive_;
  std::size_t index_;
  bool fails_;
};

TEST(GroupFlushes, ADrivesCopiesAreFlushedSeveralAtOnceAndCountInOrder) {
  constexpr std::size_t kCopies = 3 * kFlushesAtOnce;
  constexpr std::size_t kFailing = kCopies - 2;
  auto drive = std::make_shared<Drive>();
  drive->flushed.assign(kCopies, false);
  GroupFlush group;
  for (std::size_t i = 0; i < kCopies; ++i) group.copies.push_back(std::make_shared<SlowCopy>(drive, i, i == kFailing));
  std::vector<ReusableThread> threads(kFlushesAtOnce);
  for (ReusableThread& t : threads) group.threads.push_back(&t);

  GroupFlushes flushes({group});
  std::atomic<bool> stop{false};
  PauseGate gate;
  CopyOptions options;
  // Copy 1 is flushed before copy 0, yet the first copy is only counted
  // once its own flush returned.
  ASSERT_TRUE(flushes.wait_for({1}, stop, gate, options).ok());
  {
    std::lock_guard lock(drive->mutex);
    EXPECT_TRUE(drive->flushed[0]);
  }
  EXPECT_EQ(flushes.result(0, 0), std::nullopt);
  ASSERT_TRUE(flushes.wait_for({kCopies}, stop, gate, options).ok());
  for (std::size_t i = 0; i < kCopies; ++i) {
    if (i == kFailing)
      EXPECT_TRUE(flushes.result(0, i).has_value() && flushes.result(0, i)->starts_with("write failed: ")) << i;
    else
      EXPECT_EQ(flushes.result(0, i), std::nullopt) << i;
  }
  std::lock_guard lock(drive->mutex);
  EXPECT_GT(drive->most_at_once, 1);
  EXPECT_LE(drive->most_at_once, static_cast<int>(kFlushesAtOnce));
}

}  // namespace
}  // namespace offload_core::offload
