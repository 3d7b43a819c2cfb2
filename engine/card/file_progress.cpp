/*
 * Scales the bytes moved by reading and reading back onto a file's listed size and reports the
 * card's running total when it has grown by a step or the phase has changed. The counters are
 * plain members, so calls on one object must not overlap.
 */
#include "engine/card/file_progress.h"

#include <algorithm>
#include <limits>

namespace offload_core::card {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, because the unsigned sum would wrap around instead of stopping at the
  // maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

FileProgress::FileProgress(CardProgress base, std::uint64_t listed, std::uint64_t copies, Report report)
    : base_(std::move(base)),
      listed_(listed),
      work_(std::max<std::uint64_t>(1, saturating_mul(listed, saturating_add(copies, 1)))),
      last_value_(base_.done_bytes),
      report_(std::move(report)) {}

void FileProgress::on_moved(std::uint8_t phase, std::uint64_t moved) {
  std::uint64_t shown = base_.done_bytes;
  if (listed_ > 0) {
    moved_ = saturating_add(moved_, moved);
    const double fraction = static_cast<double>(moved_) / static_cast<double>(work_);
    // For 100 listed bytes and 2 copies the work is 300, so 150 bytes moved show as 50. The cap
    // keeps a file that moves more than its listed work within its own share.
    const double part = std::min(static_cast<double>(listed_), fraction * static_cast<double>(listed_));
    shown = saturating_add(shown, static_cast<std::uint64_t>(part));
  } else {
    // With no listed size to scale to, real bytes are shown, and only those of the copying phase,
    // so that reading back does not count them again.
    if (phase == static_cast<std::uint8_t>(Phase::Copying)) zero_listed_ = saturating_add(zero_listed_, moved);
    shown = saturating_add(shown, zero_listed_);
  }
  if (shown < saturating_add(last_value_, kProgressStep) && phase == last_phase_) return;
  last_value_ = shown;
  last_phase_ = phase;
  if (!report_) return;
  CardProgress p = base_;
  p.done_bytes = shown;
  p.phase = phase;
  report_(p);
}

}  // namespace offload_core::card
