// The page's acknowledge-only messages (the web view's alert) as the
// desktop's own message box.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velk::shell {

// An alert's text as a message box shows it: the first paragraph is the
// headline, the paragraphs after the first blank line are the text below.
struct AlertText {
  std::string headline;
  std::string detail;
};
AlertText split_alert_text(const std::string& message);

// Shows the alert as a modal message box over `parent` and answers the page
// when it is closed. The page waits meanwhile; the window's loop keeps
// running. Main thread only.
void show_native_alert(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace velk::shell
