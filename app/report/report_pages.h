// The rendered reports waiting to be printed, served to their hidden print
// windows through the "velkreport" scheme: a page is served only to the
// window made for it, and only while it is registered.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace offload_app::report_pdf {

inline constexpr std::string_view kScheme = "velkreport";
// Hidden print windows are labelled with this and the page id.
inline constexpr std::string_view kWindowPrefix = "report-pdf-";

struct PageTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> pages;  // page id -> page text
};

// The process-wide table (created on first use, never destroyed).
PageTable& pages();

void add_page(const std::string& id, std::shared_ptr<const std::string> page);
void remove_page(const std::string& id);

// "velkreport://localhost/<id>.html"; refuses an id that would not stay one
// path segment.
velk::Result<std::string> page_url(std::string_view id);

// The page for a request from the web view with this label: the label must
// be "report-pdf-" and an id, and the path (leading "/"s ignored) that id
// and ".html".
std::shared_ptr<const std::string> page_for(std::string_view view_label, std::string_view path);

struct SchemeReply {
  int status = 404;
  std::string content_type;                   // empty for 404
  std::shared_ptr<const std::string> body;  // null for 404
};

// The whole handler of the scheme: 200 with the page as
// "text/html; charset=utf-8", or 404 with no header and no body.
SchemeReply serve(std::string_view view_label, std::string_view path);

}  // namespace offload_app::report_pdf
