/*
 * Works out how tall the window's content should be and where its top must go, then applies both
 * through WindowGeometry. The two calculations are pure functions; fit_window_height feeds them
 * the window's current facts and keeps the last height aimed for in FitState. On the next call
 * that remembered height is what reveals a resize by hand.
 */
#include "app/commands/window_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

constexpr double kMinContentLogical = 600;
constexpr std::int64_t kManualResizeSlack = 4;  // pixels a window may drift without being "resized by hand"
constexpr std::int64_t kResizeThreshold = 3;    // smaller changes are not worth a resize

// Casting a double outside the target's range is undefined in C++, so both ends are caught before
// the cast.
std::uint32_t saturating_u32(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

FitState& process_fit_state() {
  static velk::NoDestructor<FitState> state;
  return *state;
}

std::uint32_t fit_target_height(double content_px, double scale, std::uint32_t inner_height,
                                std::uint32_t outer_height, std::uint32_t work_area_height) {
  const std::uint32_t frame = outer_height > inner_height ? outer_height - inner_height : 0;
  const std::uint32_t max_h = work_area_height > frame ? work_area_height - frame : 0;
  const std::uint32_t min_h = saturating_u32(kMinContentLogical * scale);
  // Example: content 10000, scale 1.5, inner height 900, outer 940 and work area 1040 give a frame
  // of 40, a maximum of 1000, a minimum of 900 and 15000 wanted, so the result is 1000.
  const std::uint32_t wanted = saturating_u32(std::ceil(content_px * scale));
  // std::clamp requires its lower bound not to exceed the upper one. On a screen too small for the
  // minimum, the lower bound drops to the maximum.
  return std::clamp(wanted, std::min(min_h, max_h), max_h);
}

std::optional<std::int64_t> fit_window_top(std::int64_t top, std::uint32_t frame, std::uint32_t target,
                                           const WorkArea& area) {
  const std::int64_t bottom = area.top + static_cast<std::int64_t>(area.height);
  const std::int64_t height = static_cast<std::int64_t>(frame) + static_cast<std::int64_t>(target);
  if (top + height <= bottom) return std::nullopt;
  // Example: an area from 0 to 1040, top 100, frame 40 and target 1000 would end at 1140, so the
  // top moves to 0.
  return std::max(area.top, bottom - height);
}

velk::Status fit_window_height(FitState& state, WindowGeometry& window, double content_px) {
  if (!state.auto_fit || !std::isfinite(content_px) || content_px <= 0) return {};
  velk::Result<WindowFacts> facts = window.facts();
  if (!facts.ok()) return facts.error();
  const std::uint32_t h = facts->inner_height;
  // The heights are widened to signed 64 bits before subtracting, since an unsigned difference
  // would wrap when the window has shrunk.
  if (state.last_fit_h != 0 &&
      std::llabs(static_cast<std::int64_t>(h) - static_cast<std::int64_t>(state.last_fit_h)) > kManualResizeSlack) {
    state.auto_fit = false;
    return {};
  }
  if (!facts->work_area) return {};
  const WorkArea& area = *facts->work_area;
  const std::uint32_t target = fit_target_height(content_px, facts->scale, h, facts->outer_height, area.height);
  if (std::llabs(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(h)) >= kResizeThreshold) {
    if (velk::Status sized = window.set_inner_size(facts->inner_width, target); !sized.ok()) return sized;
    const std::uint32_t frame = facts->outer_height > h ? facts->outer_height - h : 0;
    if (std::optional<WindowPoint> at = window.outer_position()) {
      if (auto top = fit_window_top(at->y, frame, target, area)) window.move_to({at->x, *top});
    }
  }
  // Stored even when the resize was skipped: the height is then at most 2 pixels off the target,
  // within the slack of 4, so the next call does not take it for a manual resize.
  state.last_fit_h = target;
  return {};
}

}  // namespace torvel_offload
