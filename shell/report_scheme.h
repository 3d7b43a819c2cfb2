// The web context of the hidden report windows. It is separate from the main
// window's: it keeps nothing on disk, has no command bridge, and knows only
// the "velkreport" scheme, which serves each registered report page to the
// one window made for it (every other request gets 404).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velk::shell {

// Created on first use and kept for the life of the process. Main thread only.
WebKitWebContext* report_web_context();

// The label a report window's web view is known by when it asks the scheme.
void set_view_label(WebKitWebView* view, const std::string& label);
std::string view_label(WebKitWebView* view);

}  // namespace velk::shell
