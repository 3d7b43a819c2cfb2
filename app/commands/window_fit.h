// Sizing the main window to its content and the screen: at start the page
// asks for a height no screen has, and the window becomes as tall as the
// work area allows (never shorter than the page's 600-pixel design minimum
// where the screen has room), until the operator resizes it by hand.
#pragma once

#include <cstdint>
#include <optional>

#include "app/commands/desktop.h"
#include "common/result.h"

namespace torvel_offload {

// What fitting remembers between calls. The command keeps one for the process.
struct FitState {
  bool auto_fit = true;         // false for good once a manual resize is seen
  std::uint32_t last_fit_h = 0;  // the content height last aimed for; 0 before the first fit
};

// The process's fit state (main thread only).
FitState& process_fit_state();

// The content height to aim for, in physical pixels: the content's
// `content_px` logical pixels, at least 600 logical pixels, and at most the
// work-area height less the window frame (outer height less inner height).
// Conversions from fractions saturate (negative to 0, beyond 32 bits to the
// largest value).
std::uint32_t fit_target_height(double content_px, double scale, std::uint32_t inner_height,
                                std::uint32_t outer_height, std::uint32_t work_area_height);

// Where the window's top must move so that a window of this frame and
// content height ends inside the work area, never above the work area's top;
// none when it already ends inside.
std::optional<std::int64_t> fit_window_top(std::int64_t top, std::uint32_t frame, std::uint32_t target,
                                           const WorkArea& area);

// The command's body: does nothing while fitting is off or for a content
// height that is not a finite number above 0; turns fitting off when the
// window was resized by hand since the last fit; otherwise resizes the
// content (when the height changes by 3 pixels or more) and moves the window
// up where it would reach past the work area. The desktop's failures are the
// error; a failed move is ignored.
velk::Status fit_window_height(FitState& state, WindowGeometry& window, double content_px);

}  // namespace torvel_offload
