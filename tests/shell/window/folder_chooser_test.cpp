// The GTK folder chooser behind pick_source and pick_folder: shown on the
// main thread while a blocking thread waits for the operator's answer.
#include "shell/folder_chooser.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/folder_picker.h"
#include "shell/window/gtk_pump.h"
#include "support/scratch.h"

namespace velk::shell {
namespace {

namespace fs = std::filesystem;

GtkWidget* visible_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// Asks for a folder from another thread, answers the chooser with `response`
// once it shows, and returns what the asking thread received.
std::optional<std::string> ask(const std::optional<std::string>& start, int response, std::string* shown_at = nullptr) {
  auto picker = torvel_offload::folder_picker();
  auto answer = std::async(std::launch::async, [picker, start] { return picker(start); });
  GtkWidget* chooser = nullptr;
  EXPECT_TRUE(pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
  if (!chooser) return std::nullopt;
  // The chooser loads its folder in the background; the operator answers once it shows.
  std::string current;
  if (start) pump_until([&] {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    current = folder ? folder : "";
    g_free(folder);
    return !current.empty();
  }, std::chrono::seconds(10));
  if (shown_at) *shown_at = current;
  gtk_dialog_response(GTK_DIALOG(chooser), response);
  EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return answer.get();
}

TEST(FolderChooser, AnswersTheChosenFolderOrNothingWhenCancelled) {
  // The desktop portal is not what is tested here; the chooser falls back to GTK's own dialog.
  g_setenv("GTK_USE_PORTAL", "0", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
  test::ScratchDir dir;
  fs::create_directories(dir / "Shoot");
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  register_folder_chooser(GTK_WINDOW(parent));

  std::string shown_at;
  EXPECT_EQ(ask((dir / "Shoot").string(), GTK_RESPONSE_ACCEPT, &shown_at), (dir / "Shoot").string());
  EXPECT_EQ(shown_at, (dir / "Shoot").string());
  EXPECT_EQ(ask((dir / "Shoot").string(), GTK_RESPONSE_CANCEL), std::nullopt);
  EXPECT_EQ(ask(std::nullopt, GTK_RESPONSE_DELETE_EVENT), std::nullopt);

  gtk_widget_destroy(parent);
  torvel_offload::set_folder_picker(nullptr);
}

}  // namespace
}  // namespace velk::shell
