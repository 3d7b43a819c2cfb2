#include "shell/folder_chooser.h"

#include <future>
#include <memory>

#include "app/commands/folder_picker.h"

namespace velk::shell {
namespace {

// The window choosers are attached to; touched on the main thread only and
// cleared by GTK when the window goes.
GtkWindow* g_parent = nullptr;

struct Question {
  std::optional<std::string> start;
  std::promise<std::optional<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Question> q(static_cast<Question*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  q->answer.set_value(std::move(chosen));
  g_object_unref(dialog);
}

gboolean show_chooser(gpointer data) {
  auto* q = static_cast<Question*>(data);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, g_parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!chooser) {
    q->answer.set_value(std::nullopt);
    delete q;
    return G_SOURCE_REMOVE;
  }
  if (q->start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), q->start->c_str());
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), q);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return G_SOURCE_REMOVE;
}

}  // namespace

void register_folder_chooser(GtkWindow* parent) {
  if (g_parent) g_object_remove_weak_pointer(G_OBJECT(g_parent), reinterpret_cast<gpointer*>(&g_parent));
  g_parent = parent;
  if (g_parent) g_object_add_weak_pointer(G_OBJECT(g_parent), reinterpret_cast<gpointer*>(&g_parent));
  torvel_offload::set_folder_picker(choose_folder);
}

std::optional<std::string> choose_folder(const std::optional<std::string>& start) {
  auto* q = new Question{start, {}};
  auto answer = q->answer.get_future();
  // Always queued: g_main_context_invoke would run the chooser on this very
  // thread whenever the main loop happens not to hold its context.
  g_idle_add(show_chooser, q);
  return answer.get();
}

}  // namespace velk::shell
