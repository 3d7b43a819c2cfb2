// The progress one file shows while it is copied and read back.
#include "engine/card/file_progress.h"

#include <gtest/gtest.h>

namespace {

using namespace offload_core::card;
constexpr std::uint64_t MiB = 1024 * 1024;

struct Seen {
  std::uint64_t done_bytes;
  std::uint8_t phase;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> replay(std::uint64_t base, std::uint64_t listed, std::uint64_t copies,
                         const std::vector<std::pair<std::uint8_t, std::uint64_t>>& moves) {
  std::vector<Seen> seen;
  CardProgress p;
  p.done_bytes = base;
  p.current_file = "C0001.MP4";
  FileProgress progress(p, listed, copies, [&](const CardProgress& r) {
    EXPECT_EQ(r.current_file, "C0001.MP4");
    seen.push_back({r.done_bytes, r.phase});
  });
  for (auto [phase, bytes] : moves) progress.on_moved(phase, bytes);
  return seen;
}

TEST(FileProgress, TwoCopiesShowAThirdPerPass) {
  // W = 3L: the card read once shows L/3, each read-back another third.
  const std::uint64_t B = 5 * MiB, L = 24 * MiB;
  const auto seen = replay(B, L, 2, {{0, L}, {1, L}, {1, L}});
  EXPECT_EQ(seen, (std::vector<Seen>{{B + L / 3, 0}, {B + 2 * L / 3, 1}, {B + L, 1}}));
}

TEST(FileProgress, ReportsOnlyEvery8MiBOrOnAPhaseChange) {
  const std::uint64_t B = 0, L = 96 * MiB;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> moves;
  for (int i = 0; i < 96; ++i) moves.push_back({0, MiB});
  for (int i = 0; i < 192; ++i) moves.push_back({1, MiB});
  const auto seen = replay(B, L, 2, moves);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].phase != seen[i - 1].phase || seen[i].done_bytes >= seen[i - 1].done_bytes + 8 * MiB) << i;
    EXPECT_LE(seen[i].done_bytes, B + L);
  }
  EXPECT_EQ(seen.front().phase, 0);
  EXPECT_GE(seen.front().done_bytes, 8 * MiB);
  EXPECT_LT(seen.front().done_bytes, 9 * MiB);
  EXPECT_GE(seen.back().done_bytes, L - 8 * MiB);
  EXPECT_LE(seen.size(), 14u);  // 96 MiB shown at 8 MiB a step, plus the phase change
}

TEST(FileProgress, SmallFileReportsOnlyPhaseChangesAndZeroListedFilesCountCopiedBytes) {
  const auto small = replay(0, 3000, 2, {{0, 3000}, {1, 3000}, {1, 3000}});
  EXPECT_EQ(small, (std::vector<Seen>{{2000, 1}}));
  // A file listed at 0 bytes: only the bytes copied in phase 0 count.
  const auto zero = replay(100, 0, 1, {{0, 9 * MiB}, {1, 9 * MiB}});
  EXPECT_EQ(zero, (std::vector<Seen>{{100 + 9 * MiB, 0}, {100 + 9 * MiB, 1}}));
}

}  // namespace
