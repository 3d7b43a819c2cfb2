// The real window under a display (Xvfb in CI): page from the embedded
// table, the command bridge both ways, events, and the content policy.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/commands/relaunch.h"
#include "app/commands/run_registries.h"
#include "app/commands/updater_commands.h"
#include "app/update_release.h"
#include "shell/native_alert.h"
#include "shell/updater_services.h"
#include "support/scratch.h"
#include "shell/window/gtk_pump.h"

namespace velk::shell {
namespace {



// Runs an async JavaScript function body in the page and answers its result as JSON text.
std::optional<std::string> run_js(WebKitWebView* view, const std::string& body) {
  // The callback receives a single pointer, so what it reports back is gathered here, on the stack
  // of the function that waits for it.
  struct State {
    bool done = false;
    std::optional<std::string> json;
    WebKitWebView* view;
  } state{false, std::nullopt, view};
  // The text is run as the body of an async function, so it may use await and return, and the
  // callback comes once the returned promise has settled. The -1 says the text ends at its null
  // byte.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          // undefined has no JSON form and gives null here, so it is spelled out. Strings keep
          // their JSON quotes, which is why callers compare with "\"ready\"" and not "ready".
          s->json = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          // A script that throws or rejects fails the test here and leaves json empty. done is set
          // all the same, so the wait below ends at once and not at its time limit.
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
  // Called from SetUp and not from a constructor, so a derived fixture's version runs, before the
  // window is built from the config.
  virtual void configure(WindowConfig&) {}
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    WindowConfig config;
    config.web_data_dir = dir_ / "data";
    config.web_cache_dir = dir_ / "cache";
    configure(config);
    window_.emplace(config);
    // A view that has not begun to load is not loading either, so the address is asked for as
    // well.
    ASSERT_TRUE(pump_until([&] {
      return !webkit_web_view_is_loading(window_->view()) && webkit_web_view_get_uri(window_->view());
    }));
    ASSERT_TRUE(pump_until([&] { return run_js(window_->view(), "return document.readyState") == "\"complete\""; }));
  }

  test::ScratchDir dir_;
  // Optional because the window can be built only after GTK has started. Declared after dir_, so
  // it is destroyed before the directory that holds its data and cache.
  std::optional<MainWindow> window_;
};

TEST_F(MainWindowTest, OpensTitledWindowWithEmbeddedPage) {
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "Velk");
  int w = 0, h = 0;
  gtk_window_get_size(window_->window(), &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 880);
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "velk://localhost/index.html");
  // The page's modules (same origin) ran and read the version through the bridge.
  ASSERT_TRUE(pump_until([&] { return run_js(window_->view(), "return document.documentElement.dataset.app") == "\"ready\""; }));
  EXPECT_EQ(run_js(window_->view(), "return document.getElementById('app-ver').textContent"), "\"v" VELK_VERSION "\"");
  // Neither the view nor its context may be open to a driver by default; AutomationTest checks the
  // same two with the switch on.
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(window_->view()));
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(window_->view())));
}

TEST_F(MainWindowTest, CommandsRoundTripWithReplyAndError) {
  EXPECT_EQ(run_js(window_->view(), "return await velk.invoke('pause_card', {token: 'no-such-run'})"), "false");
  // The caught value is returned as it is, and it comes back as a JSON string: the bridge rejects
  // with plain text here, since an Error object would have turned into {}.
  EXPECT_EQ(run_js(window_->view(), "try { await velk.invoke('runOffload', {}); return 'resolved'; } catch (e) { return e; }"),
            "\"Command runOffload not found\"");
  // Only the type of the rejection is checked, so the wording for a wrong argument type may
  // change.
  EXPECT_EQ(run_js(window_->view(), "try { await velk.invoke('pause_card', {token: 5}); } catch (e) { return typeof e; }"),
            "\"string\"");
}

TEST_F(MainWindowTest, EventsReachListenersUntilUnlistened) {
  auto sink = window_->event_sink();
  // run_js below does not return until the event has arrived, so the event is sent from a timer
  // that fires while run_js pumps the loop. The 200 ms give the page time to start listening. The
  // timer has only a raw pointer; the local sink keeps the object alive, and G_SOURCE_REMOVE makes
  // it fire once.
  g_timeout_add(200, [](gpointer p) -> gboolean {
    static_cast<torvel_offload::EventSink*>(p)->emit("offload-progress", {{"token", "card-1"}, {"done_files", 3}});
    return G_SOURCE_REMOVE;
  }, sink.get());
  // Stringified in the page: WebKit hands back an object resolved later
  // with its keys in an order of its own.
  EXPECT_EQ(run_js(window_->view(),
                   "return await new Promise(res => { const off = velk.listen('offload-progress', p => { off(); "
                   "res(JSON.stringify(p)); }); })"),
            "\"{\\\"token\\\":\\\"card-1\\\",\\\"done_files\\\":3}\"");
}

TEST_F(MainWindowTest, InlineHandlersAndStylesDoNotRun) {
  // The first result is true when the click left the flag unset, the second when the width of
  // 123px did not take effect. The script itself comes from the program and is not held back by
  // the page's policy, so it can set up both attempts.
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
  // The script returns before the navigation is decided, so a full second is pumped before the
  // address is compared.
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "velk://localhost/index.html");
}

// The page's acknowledge-only messages become the desktop's message box:
// first paragraph as headline, the rest below it, all as plain text.
TEST(NativeAlert, SplitsTheHeadlineAtTheFirstBlankLine) {
  // No blank line leaves the detail empty. In the third case the line holding one space counts as
  // blank and is dropped with the empty one after it, while the later blank line stays in the
  // detail. In the last, a single line break stays in the headline and the \r\n pairs around the
  // blank line go.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Could not eject A001.", "Could not eject A001.", ""},
      {"Could not wrap the card.\n\nThe card is busy.", "Could not wrap the card.", "The card is busy."},
      {"Velk is copying right now.\n \n\nThe update will wait.\n\nThird.", "Velk is copying right now.",
       "The update will wait.\n\nThird."},
      {"Two lines\nof headline\r\n\r\nBody", "Two lines\nof headline", "Body"},
  };
  for (const auto& [message, headline, detail] : cases) {
    AlertText text = split_alert_text(message);
    EXPECT_EQ(text.headline, headline) << message;
    EXPECT_EQ(text.detail, detail) << message;
  }
}

// Hidden windows are in the list too, so a box counts only while visible. Freeing the list leaves
// the windows alone, and the result is a borrowed pointer, null when no box is open.
GtkMessageDialog* open_message_box() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_MESSAGE_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

TEST_F(MainWindowTest, AlertsShowAsNativeMessageBoxesAndThePageWaitsForThem) {
  // Not sent through run_js, which would wait for the script to end while the script waits for the
  // box to be answered. The flag is set by the statement after alert, so it shows when the page
  // went on.
  webkit_web_view_evaluate_javascript(window_->view(),
                                      "alert('Could not unwrap this card.\\n\\n<b>busy</b> & <i>locked</i>'); "
                                      "window.__afterAlert = true;",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  GtkMessageDialog* box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = open_message_box()) != nullptr; }));
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  // Starts as TRUE, so the FALSE expected below has to come from the box. The two strings are
  // copies and are freed here.
  gboolean markup = TRUE;
  g_object_get(box, "text", &text, "secondary-text", &secondary, "secondary-use-markup", &markup, nullptr);
  EXPECT_STREQ(text, "Could not unwrap this card.");
  EXPECT_STREQ(secondary, "<b>busy</b> & <i>locked</i>");
  EXPECT_FALSE(markup);
  g_free(text);
  g_free(secondary);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), window_->window());
  // Answers the box as a click on OK would, which lets alert return in the page.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  ASSERT_TRUE(pump_until([&] { return run_js(window_->view(), "return window.__afterAlert === true") == "true"; }));
  EXPECT_EQ(open_message_box(), nullptr);
}

TEST_F(MainWindowTest, ACrashedPageIsReloadedItsRunsStoppedAndTheirEventsDropped) {
  // A registered flag stands for the run, so no card has to be copied: the window stopping the run
  // is seen as this flag turning true.
  auto run_flag = torvel_offload::register_cancel("card-1");
  torvel_offload::CancelRegistration run("card-1", run_flag, torvel_offload::register_pause("card-1"));
  // Taken before the crash, because the window hands out another sink for the reloaded page.
  auto old_sink = window_->event_sink();

  webkit_web_view_terminate_web_process(window_->view());
  ASSERT_TRUE(pump_until([&] { return run_flag->load(); }));
  // The loading check comes first and cuts the condition short, so no script is sent while the
  // page is still loading, where its failure would fail the test.
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(window_->view()) &&
           run_js(window_->view(), "return document.documentElement.dataset.app") == "\"ready\"";
  }));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "velk://localhost/index.html");
  auto new_sink = window_->event_sink();
  ASSERT_NE(new_sink, old_sink);

  // The reloaded page numbers its cards from card-1 again: what the old run
  // sends must not reach it.
  run_js(window_->view(), "window.__seen = []; velk.listen('offload-progress', p => window.__seen.push(p.done_files)); return 1");
  // The old sink sends first, so if its event were let through, the list would hold 1 as well.
  old_sink->emit("offload-progress", {{"token", "card-1"}, {"done_files", 1}});
  new_sink->emit("offload-progress", {{"token", "card-1"}, {"done_files", 2}});
  ASSERT_TRUE(pump_until([&] { return run_js(window_->view(), "return window.__seen.length") == "1"; }));
  // The length is already 1 when the first event lands, so another second is pumped to let a stray
  // one arrive before the list is compared with [2].
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(run_js(window_->view(), "return window.__seen"), "[2]");
}

class ServicesTest : public MainWindowTest {
 protected:
  void configure(WindowConfig& config) override {
    // One service is registered and the updater is left out, so the test can compare a service
    // that is offered with one that is not.
    config.services[kProcessRelaunch] = [](torvel_offload::Invocation inv) {
      inv.resolve(torvel_offload::Json("relaunching"));
    };
  }
};

TEST_F(ServicesTest, ThePageIsOfferedOnlyTheRegisteredShellServices) {
  EXPECT_EQ(run_js(window_->view(), "return [typeof velk.process.relaunch, typeof velk.updater]"),
            "[\"function\",\"undefined\"]");
  EXPECT_EQ(run_js(window_->view(), "return await velk.process.relaunch()"), "\"relaunching\"");
  // Posts to the message handler directly, past the page's velk object, to show that an
  // unregistered service is refused by the program and not merely hidden from scripts.
  EXPECT_EQ(run_js(window_->view(),
                   "try { await window.webkit.messageHandlers.velk.postMessage({service: 'updater.check', args: {}}); "
                   "return 'answered'; } catch (e) { return e.message; }"),
            "\"updater.check is not available in this build\"");
}

// The program's own services: the page's updater and relaunch reach the
// updater commands, here pointed at a local release signed with a test key.
class UpdaterServicesTest : public MainWindowTest {
 protected:
  void configure(WindowConfig& config) override {
    server_ = std::make_unique<test::TlsFileServer>(dir_ / "server");
    // Without a server the window is still built, but with no services; the test then skips itself
    // on the same check.
    if (!server_->running()) return;
    program_ = dir_ / "app" / "velk";
    test::write_file(program_, "old velk");
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    const std::string archive = test::brotli("new velk");
    // The signature is made over the same compressed bytes that are published, with text naming
    // the same version, 99.0.0. The key is generated for this fixture and handed to the updater in
    // the settings below.
    test::publish_release(*server_, "99.0.0", "Faster <b>checks</b>.", archive, key_.sign(archive, "version:99.0.0"));
    torvel_offload::set_updater_settings_for_tests(test::updater_settings(*server_, key_, program_));
    // Records the path instead of starting a program. It holds a pointer to this fixture, so
    // TearDown has to take the hook away again.
    torvel_offload::set_relaunch_hook([this](const std::filesystem::path& program) {
      relaunched_.push_back(program);
      return velk::Status();
    });
    config.services = updater_services();
  }
  // Settings and hook belong to the whole process; left in place, they would reach later tests
  // with a server and a fixture that are gone.
  void TearDown() override {
    torvel_offload::set_updater_settings_for_tests(std::nullopt);
    torvel_offload::set_relaunch_hook(nullptr);
  }

  std::unique_ptr<test::TlsFileServer> server_;
  test::SigningKey key_ = test::SigningKey::generate();
  std::filesystem::path program_;
  std::vector<std::filesystem::path> relaunched_;
};

TEST_F(UpdaterServicesTest, ThePageChecksInstallsWithProgressAndRelaunches) {
  if (!server_->running()) GTEST_SKIP() << "openssl could not make a test certificate or start its server";
  EXPECT_EQ(run_js(window_->view(), "const u = await velk.updater.check(); return [u.version, u.notes]"),
            "[\"99.0.0\",\"Faster <b>checks</b>.\"]");
  // Only the first and last events and the presence of Progress are checked, since the number of
  // progress events depends on how the download is split up.
  EXPECT_EQ(run_js(window_->view(),
                   "const seen = []; "
                   "const installed = await velk.updater.downloadAndInstall('99.0.0', (e) => seen.push(e.event)); "
                   "return [installed.version, seen[0], seen[seen.length - 1], seen.includes('Progress')]"),
            "[\"99.0.0\",\"Started\",\"Finished\",true]");
  // The file holds the unpacked text, so the archive was decompressed and put in place of "old
  // velk".
  EXPECT_EQ(test::read_file(program_), "new velk");
  // The registry of runs is shared by the process. The install has been checked by now, so this
  // leaves out the relaunch alone.
  if (torvel_offload::registered_runs() > 0) GTEST_SKIP() << "runs of other tests in this process are still registered";
  EXPECT_EQ(run_js(window_->view(), "return await velk.process.relaunch()"), "null");
  // One entry: the hook was called once, with the path of the program that was just replaced.
  EXPECT_EQ(relaunched_, std::vector<std::filesystem::path>{program_});
}

// With no service registered even velk.process is missing, while in ServicesTest it exists for the
// sake of relaunch.
TEST_F(MainWindowTest, WithoutServicesThePageHasNoUpdaterOrRelaunch) {
  EXPECT_EQ(run_js(window_->view(), "return [typeof velk.process, typeof velk.updater]"),
            "[\"undefined\",\"undefined\"]");
}

class AutomationTest : public MainWindowTest {
 protected:
  // Set before the window is built, since the fixture passes the config to its constructor.
  void configure(WindowConfig& config) override { config.automation = true; }
};

TEST_F(AutomationTest, TheTestSwitchLetsTheDriverTakeTheView) {
  EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(window_->view()));
  EXPECT_TRUE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(window_->view())));
}

}  // namespace
}  // namespace velk::shell
