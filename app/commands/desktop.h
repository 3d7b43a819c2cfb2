// What the window and notification commands need of the desktop, which only
// the shell can reach: the geometry of the window a call came from, and
// desktop notifications. The shell registers its implementation once at
// start-up; tests register stand-ins; without one (velk-dispatch) those
// commands answer that there is no window or desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/dispatcher.h"
#include "common/result.h"

namespace torvel_offload {

// All sizes and positions in physical (device) pixels.
struct WorkArea {
  std::int64_t top = 0;
  std::uint32_t height = 0;
};

struct WindowPoint {
  std::int64_t x = 0, y = 0;
};

struct WindowFacts {
  double scale = 1;  // physical pixels per logical pixel
  std::uint32_t inner_width = 0, inner_height = 0;  // the content area
  std::uint32_t outer_height = 0;                   // with the window frame
  // The work area (screen less panels and docks) of the monitor the window
  // is on; none when it is on no monitor.
  std::optional<WorkArea> work_area;
};

class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;
  // Fails with the desktop's text when it cannot tell.
  virtual velk::Result<WindowFacts> facts() = 0;
  virtual velk::Status set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
  // The window's outer top-left corner; none where the desktop does not let
  // programs place their windows (Wayland).
  virtual std::optional<WindowPoint> outer_position() = 0;
  // Best effort; the desktop may ignore it.
  virtual void move_to(WindowPoint top_left) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The geometry of the window a call came from; null when the call did not
  // come from a window of this desktop.
  virtual std::shared_ptr<WindowGeometry> window_of(const EventSink& window) = 0;
  // Shows a notification with a plain-text title and body. `done` receives
  // the outcome once it is known, possibly later, on the main thread.
  virtual void notify(const std::string& title, const std::string& body,
                      std::function<void(velk::Status)> done) = 0;
};

// Set once at start-up by the shell (tests may set and reset it).
void set_desktop(std::shared_ptr<Desktop> desktop);
// The registered desktop, or null.
std::shared_ptr<Desktop> desktop();

}  // namespace torvel_offload
