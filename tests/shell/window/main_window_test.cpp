// The real window under a display (Xvfb in CI): page from the embedded
// table, the command bridge both ways, events, and the content policy.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/scratch.h"
#include "shell/window/gtk_pump.h"

namespace velk::shell {
namespace {



// Runs an async JavaScript function body in the page and answers its result as JSON text.
std::optional<std::string> run_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::optional<std::string> json;
    WebKitWebView* view;
  } state{false, std::nullopt, view};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          s->json = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          ADD_FAILURE() << "script failed: " << (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        s->done = true;
      },
      &state);
  pump_until([&] { return state.done; });
  return state.json;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    WindowConfig config;
    config.web_data_dir = dir_ / "data";
    config.web_cache_dir = dir_ / "cache";
    window_.emplace(config);
    ASSERT_TRUE(pump_until([&] {
      return !webkit_web_view_is_loading(window_->view()) && webkit_web_view_get_uri(window_->view());
    }));
    ASSERT_TRUE(pump_until([&] { return run_js(window_->view(), "return document.readyState") == "\"complete\""; }));
  }

  test::ScratchDir dir_;
  std::optional<MainWindow> window_;
};

TEST_F(MainWindowTest, OpensTitledWindowWithEmbeddedPage) {
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "Velk");
  int w = 0, h = 0;
  gtk_window_get_size(window_->window(), &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 880);
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "velk://localhost/index.html");
  // The hashed inline script ran; app.js (same origin) read the version through the bridge.
  EXPECT_EQ(run_js(window_->view(), "return document.documentElement.dataset.boot"), "\"ready\"");
  EXPECT_EQ(run_js(window_->view(), "return document.getElementById('version').textContent"), "\"v" VELK_VERSION "\"");
}

TEST_F(MainWindowTest, CommandsRoundTripWithReplyAndError) {
  EXPECT_EQ(run_js(window_->view(), "return await velk.invoke('pause_card', {token: 'no-such-run'})"), "false");
  EXPECT_EQ(run_js(window_->view(), "try { await velk.invoke('runOffload', {}); return 'resolved'; } catch (e) { return e; }"),
            "\"Command runOffload not found\"");
  EXPECT_EQ(run_js(window_->view(), "try { await velk.invoke('pause_card', {token: 5}); } catch (e) { return typeof e; }"),
            "\"string\"");
}

TEST_F(MainWindowTest, EventsReachListenersUntilUnlistened) {
  auto sink = window_->event_sink();
  g_timeout_add(200, [](gpointer p) -> gboolean {
    static_cast<torvel_offload::EventSink*>(p)->emit("offload-progress", {{"token", "card-1"}, {"done_files", 3}});
    return G_SOURCE_REMOVE;
  }, sink.get());
  EXPECT_EQ(run_js(window_->view(),
                   "return await new Promise(res => { const off = velk.listen('offload-progress', p => { off(); res(p); }); })"),
            "{\"token\":\"card-1\",\"done_files\":3}");
}

TEST_F(MainWindowTest, InlineHandlersAndStylesDoNotRun) {
  EXPECT_EQ(run_js(window_->view(), R"JS(
    const b = document.createElement('button');
    b.setAttribute('onclick', 'window.__clicked = true');
    b.setAttribute('style', 'width: 123px');
    document.body.appendChild(b);
    b.click();
    return [window.__clicked === undefined, b.style.width !== '123px' || getComputedStyle(b).width !== '123px'];
  )JS"), "[true,true]");
}

TEST_F(MainWindowTest, NavigationAwayFromTheAppIsRefused) {
  run_js(window_->view(), "location.href = 'https://example.invalid/'; return 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "velk://localhost/index.html");
}

}  // namespace
}  // namespace velk::shell
