#include "shell/native_alert.h"

#include <regex>

namespace velk::shell {

AlertText split_alert_text(const std::string& message) {
  // The first blank line (one holding nothing but blanks) ends the headline;
  // further blank lines stay in the detail as paragraph breaks.
  const std::regex blank_line(R"(\r?\n[ \t\r]*\n\s*)");
  std::smatch match;
  if (!std::regex_search(message, match, blank_line)) return {message, ""};
  return {match.prefix().str(), match.suffix().str()};
}

void show_native_alert(GtkWindow* parent, WebKitScriptDialog* dialog) {
  AlertText text = split_alert_text(webkit_script_dialog_get_message(dialog));
  // "%s": the page's text is shown as text, never read as markup.
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text.headline.c_str());
  if (!text.detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(box), parent ? gtk_window_get_title(parent) : "");
  // The page waits until the box goes, whether it was answered or went with
  // its window.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* page_dialog = static_cast<WebKitScriptDialog*>(data);
                     webkit_script_dialog_close(page_dialog);
                     webkit_script_dialog_unref(page_dialog);
                   }),
                   dialog);
  gtk_widget_show(box);
}

}  // namespace velk::shell
