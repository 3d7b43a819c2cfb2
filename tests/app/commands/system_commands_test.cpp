// Window fitting, outside links, the computer's name and notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/commands/command_call.h"
#include "app/commands/desktop.h"
#include "app/commands/machine_name.h"
#include "app/commands/os_launch.h"
#include "app/commands/system_commands.h"
#include "app/commands/window_fit.h"
#include "support/fake_tool_runner.h"

namespace torvel_offload {
namespace {

using test::call;
using test::error_of;

TEST(FitWindow, TargetHeightTable) {
  // As a work area height this leaves the last row bounded by its content alone: 100000 at scale 1
  // gives 100000.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    double content_px, scale;
    // Heights here are physical pixels, while content_px is logical and is multiplied by scale.
    // The frame is outer_h less inner_h: 1056 - 1000 = 56, so a work area of 1600 leaves 1544. The
    // 600 minimum is scaled too, giving 1200 at scale 2.
    std::uint32_t inner_h, outer_h, work_h;
    std::uint32_t target;
  } cases[] = {
      {100000, 2, 1000, 1056, 1600, 1544},  // as tall as the work area less the frame
      {100, 2, 1000, 1056, 1600, 1200},     // never below 600 logical pixels where that fits
      {700.2, 1.5, 900, 900, 2000, 1051},   // rounded up, fractional scale
      {100, 1, 400, 430, 500, 470},         // work area below 600: its height less the frame
      {100000, 1, 400, 300, 800, 800},      // outer smaller than inner: no frame
      {100000, 1, 400, 1300, 800, 0},       // frame taller than the work area
      {1e300, 1, 400, 400, 1000, 1000},     // beyond 32 bits saturates, then the work area limits
      {100000, 1, 0, 0, kMax, 100000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_target_height(c.content_px, c.scale, c.inner_h, c.outer_h, c.work_h), c.target)
        << c.content_px << " x" << c.scale << " work " << c.work_h;
}

TEST(FitWindow, TopTable) {
  struct Case {
    std::int64_t y;
    std::uint32_t frame, target;
    // Top edge and height, not top and bottom: {27, 1000} ends at 1027. A window at 600 with frame
    // 20 and target 500 would end at 1120, so its top becomes 1027 - 520 = 507.
    WorkArea area;
    // Empty means the window can stay where it is.
    std::optional<std::int64_t> top;
  } cases[] = {
      {100, 56, 1544, {0, 1600}, 0},             // would pass the bottom: moved up
      {0, 56, 1544, {0, 1600}, std::nullopt},    // ends exactly at the bottom
      {300, 20, 500, {27, 1000}, std::nullopt},  // inside
      {600, 20, 500, {27, 1000}, 507},
      {600, 20, 2000, {27, 1000}, 27},           // never above the work area's top
      {-50, 10, 100, {-1080, 1080}, -110},       // a monitor above the primary one
  };
  for (const Case& c : cases) EXPECT_EQ(fit_window_top(c.y, c.frame, c.target, c.area), c.top) << c.y;
}

// A window that records what fitting asks of it.
class FakeWindow final : public WindowGeometry {
 public:
  WindowFacts facts_value;
  // While set, each makes its call fail before anything is recorded or changed.
  std::optional<velk::Error> facts_error, size_error;
  std::optional<WindowPoint> position;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resized;
  std::vector<WindowPoint> moved;

  velk::Result<WindowFacts> facts() override {
    if (facts_error) return *facts_error;
    return facts_value;
  }
  // An accepted size is written back into the facts, so the next fit sees the window at its new
  // height, as on a real desktop. A refused one leaves the old height standing.
  velk::Status set_inner_size(std::uint32_t w, std::uint32_t h) override {
    if (size_error) return *size_error;
    resized.emplace_back(w, h);
    facts_value.inner_height = h;
    facts_value.outer_height = h + frame;
    return {};
  }
  std::optional<WindowPoint> outer_position() override { return position; }
  // Only recorded: position keeps its old value, so a later fit still starts from there.
  void move_to(WindowPoint p) override { moved.push_back(p); }

  std::uint32_t frame = 56;
  // Changes the height without going through set_inner_size, as a resize from outside would, so
  // resized keeps counting only what fitting asked for.
  void set_inner_height(std::uint32_t h) {
    facts_value.inner_height = h;
    facts_value.outer_height = h + frame;
  }
};

// Starts too tall on purpose: 1760 + 56 = 1816 in a work area of 1600. A fit to long content must
// therefore shrink it to 1544.
FakeWindow retina_window() {
  FakeWindow w;
  w.facts_value.scale = 2;
  w.facts_value.inner_width = 2400;
  w.set_inner_height(1760);
  w.facts_value.work_area = WorkArea{0, 1600};
  w.position = WindowPoint{40, 100};
  return w;
}

TEST(FitWindow, FitsOnceThenFollowsTheOperator) {
  FakeWindow w = retina_window();
  FitState state;
  // Heights that are zero, negative or not finite are accepted and ignored. They must not count as
  // a fit, so last_fit_h stays 0.
  for (double nothing : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    ASSERT_TRUE(fit_window_height(state, w, nothing).ok());
  }
  EXPECT_TRUE(w.resized.empty());
  EXPECT_EQ(state.last_fit_h, 0u);

  ASSERT_TRUE(fit_window_height(state, w, 100000).ok());
  ASSERT_EQ(w.resized.size(), 1u);
  // The width is passed back unchanged; only the height is fitted.
  EXPECT_EQ(w.resized[0], std::make_pair(2400u, 1544u));
  ASSERT_EQ(w.moved.size(), 1u);  // 100 + 56 + 1544 passes 1600: moved to the top
  EXPECT_EQ(w.moved[0].x, 40);
  EXPECT_EQ(w.moved[0].y, 0);
  EXPECT_EQ(state.last_fit_h, 1544u);

  // A drift of 2 pixels is not a manual resize; the height is within reach,
  // so nothing is resized, but the aim is noted.
  w.set_inner_height(1546);
  ASSERT_TRUE(fit_window_height(state, w, 100000).ok());
  EXPECT_EQ(w.resized.size(), 1u);
  EXPECT_TRUE(state.auto_fit);

  // The operator made it 1500 high: fitting stops for good.
  w.set_inner_height(1500);
  ASSERT_TRUE(fit_window_height(state, w, 100000).ok());
  EXPECT_FALSE(state.auto_fit);
  // Back at the last fitted height, the window looks untouched. Content of 100 would now aim for
  // 1200, far from 1544, so the unchanged count shows that fitting does not switch itself on
  // again.
  w.set_inner_height(1544);
  ASSERT_TRUE(fit_window_height(state, w, 100).ok());
  EXPECT_EQ(w.resized.size(), 1u);
}

TEST(FitWindow, DesktopFailuresAreTheReplyAndKeepTheLastHeight) {
  FakeWindow w = retina_window();
  FitState state;
  w.facts_error = velk::Error::other("no scale");
  EXPECT_EQ(fit_window_height(state, w, 100000).error().message, "no scale");
  w.facts_error.reset();
  w.size_error = velk::Error::other("refused");
  EXPECT_EQ(fit_window_height(state, w, 100000).error().message, "refused");
  // A refused height must not be remembered. If 1544 were kept, the real 1760 would look like a
  // manual resize and the later fit in this test would not happen.
  EXPECT_EQ(state.last_fit_h, 0u);
  // No monitor, or no position (Wayland): no error, no move.
  w.size_error.reset();
  w.facts_value.work_area.reset();
  ASSERT_TRUE(fit_window_height(state, w, 100000).ok());
  EXPECT_TRUE(w.resized.empty());
  w.facts_value.work_area = WorkArea{0, 1600};
  // Without a position the height can still be fitted; only the move is left out.
  w.position.reset();
  ASSERT_TRUE(fit_window_height(state, w, 100000).ok());
  EXPECT_EQ(w.resized.size(), 1u);
  EXPECT_TRUE(w.moved.empty());
}

// A desktop stand-in: one window, notifications recorded or refused.
class FakeDesktop final : public Desktop {
 public:
  std::shared_ptr<EventSink> sink = no_window();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(retina_window());
  std::vector<std::pair<std::string, std::string>> notes;
  std::optional<std::string> refuse;

  std::shared_ptr<WindowGeometry> window_of(const EventSink& w) override {
    // The window is matched by the sink's address, so a call made with any other sink object gets
    // null.
    return &w == sink.get() ? window : nullptr;
  }
  void notify(const std::string& title, const std::string& body, std::function<void(velk::Status)> done) override {
    notes.emplace_back(title, body);
    // Answers before returning, so a test can check the outcome as soon as the command replies.
    // The note is recorded even when it is refused.
    done(refuse ? velk::Status(velk::Error::other(*refuse)) : velk::Status());
  }
};

struct DesktopScope {
  std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
  DesktopScope() {
    set_desktop(fake);
    // A height or a switched-off auto_fit left by an earlier fit would otherwise decide what this
    // test sees.
    process_fit_state() = FitState{};
  }
  ~DesktopScope() { set_desktop(nullptr); }
};

TEST(FitWindowCommand, TakesContentPxFromTheCallingWindow) {
  EXPECT_EQ(error_of(call("fit_window_height", {{"content_px", 100}})),
            "invalid args `contentPx` for command `fit_window_height`: command fit_window_height missing required "
            "key contentPx");
  EXPECT_EQ(error_of(call("fit_window_height", {{"contentPx", 100}})), "there is no window to fit");
  DesktopScope desktop;
  // A desktop is installed now, but the call does not pass its sink, so no window is found.
  EXPECT_EQ(error_of(call("fit_window_height", {{"contentPx", 100}})), "there is no window to fit");
  auto reply = call("fit_window_height", {{"contentPx", 100000}}, desktop.fake->sink);
  ASSERT_TRUE(reply.ok()) << error_of(reply);
  EXPECT_EQ(*reply, Json(nullptr));
  EXPECT_EQ(desktop.fake->window->resized.size(), 1u);
}

TEST(OpenUrl, OnlyPlainWebAddresses) {
  // Whitespace is trimmed at the ends but refused inside. The no-break space literal is split
  // because the following b is a hex digit and would be read as part of the escape.
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  } cases[] = {
      {"  https://example.com/velk/#learn \n", "https://example.com/velk/#learn"},
      {"http://127.0.0.1:8080/a?b=c", "http://127.0.0.1:8080/a?b=c"},
      {"HTTPS://example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"-h", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/a\nb", std::nullopt},
      {"https://example.com/a\xC2\xA0" "b", std::nullopt},  // no-break space
      {"https://example.com/\"x\"", std::nullopt},
      {"https://example.com/\x01", std::nullopt},
      {"https://example.com/\x7F", std::nullopt},
      {"https://example.com/\xC2\x9B" "x", std::nullopt},  // C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(openable_url(c.url), c.opened) << c.url;
  for (const char* refused : {"file:///etc/passwd", "-h", "https://example.com/\nx"})
    EXPECT_EQ(error_of(call("open_url", {{"url", refused}})), "only http(s) links are allowed") << refused;
}

TEST(OsLaunch, StartsTheOpenerWithOneArgumentAndNeverAnOption) {
  velk::test::FakeToolRunner runner;
  ASSERT_TRUE(os_launch("https://example.com/x", runner).ok());
  ASSERT_TRUE(os_launch("/media/A001/report.html", runner).ok());
  EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{{"gio", "open", "https://example.com/x"},
                                                                 {"gio", "open", "/media/A001/report.html"}}));
  EXPECT_FALSE(os_launch("-h", runner).ok());
  EXPECT_FALSE(os_launch("", runner).ok());
  // Both refusals happen before the runner is reached, so the count stays at the two accepted
  // launches.
  EXPECT_EQ(runner.calls.size(), 2u);
  runner.answers.push_back(velk::Error::other("could not start gio: No such file or directory"));
  EXPECT_EQ(os_launch("https://example.com", runner).error().message, "could not start gio: No such file or directory");
}

TEST(SystemQuestions, NoDiskAccessGateHere) {
  EXPECT_EQ(*call("has_full_disk_access"), Json(true));
  EXPECT_EQ(*call("open_privacy_settings"), Json(nullptr));
}

TEST(MachineName, PrettyNameThenShortHostName) {
  EXPECT_EQ(pick_machine_name(" DIT Cart \n", "cart"), "DIT Cart");
  EXPECT_EQ(pick_machine_name("  ", "cart"), "cart");
  EXPECT_EQ(pick_machine_name(std::nullopt, "cart"), "cart");
  // A byte that is not valid UTF-8 becomes U+FFFD, whose encoding is EF BF BD, and the rest of the
  // name is kept.
  EXPECT_EQ(pick_machine_name("Bay\xFF", "cart"), "Bay\xEF\xBF\xBD");
  EXPECT_EQ(pick_machine_name(std::nullopt, std::nullopt), "");
  auto first = call("machine_name");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, Json(machine_name_uncached()));
  // Equal addresses mean both calls refer to one stored name.
  EXPECT_EQ(&machine_name(), &machine_name());
}

TEST(NotifyDone, AlwaysSucceedsAndReportsFailuresOnStandardError) {
  testing::internal::CaptureStderr();
  // Runs before the scope below installs a desktop, which is what brings out the no-session
  // message.
  EXPECT_EQ(*call("notify_done", {{"title", "Velk"}, {"body", "done"}}), Json(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "desktop notification failed: no desktop session to show it in\n");

  DesktopScope desktop;
  EXPECT_EQ(*call("notify_done", {{"title", "Queue done"}, {"body", "2 of 2 cards verified\n<A001> - verified"}}),
            Json(nullptr));
  ASSERT_EQ(desktop.fake->notes.size(), 1u);
  // The line break and angle brackets reach the desktop interface unescaped.
  EXPECT_EQ(desktop.fake->notes[0].second, "2 of 2 cards verified\n<A001> - verified");

  desktop.fake->refuse = "notifications are blocked";
  testing::internal::CaptureStderr();
  EXPECT_EQ(*call("notify_done", {{"title", "t"}, {"body", "b"}}), Json(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "desktop notification failed: notifications are blocked\n");
}

}  // namespace
}  // namespace torvel_offload
