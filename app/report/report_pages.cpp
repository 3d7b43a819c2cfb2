/*
 * Keeps rendered pages in one mutex-guarded table and answers web view requests from it. A page is
 * added under its id, page_url gives the address to load, and serve finds it through page_for
 * until remove_page drops it. Replies share ownership of the text, so removing a page cannot free
 * one still being sent.
 */
#include "app/report/report_pages.h"

#include "common/no_destructor.h"

namespace offload_app::report_pdf {

PageTable& pages() {
  static velk::NoDestructor<PageTable> table;
  return *table;
}

void add_page(const std::string& id, std::shared_ptr<const std::string> page) {
  std::lock_guard lock(pages().mutex);
  // An id already in the table gets the new page in place of the old.
  pages().pages[id] = std::move(page);
}

void remove_page(const std::string& id) {
  std::lock_guard lock(pages().mutex);
  pages().pages.erase(id);
}

velk::Result<std::string> page_url(std::string_view id) {
  if (id.empty() || id.find_first_not_of("0123456789-") != std::string_view::npos)
    return velk::Error::invalid_input("the page id \"" + std::string(id) + "\" cannot form a page address");
  return std::string(kScheme) + "://localhost/" + std::string(id) + ".html";
}

std::shared_ptr<const std::string> page_for(std::string_view view_label, std::string_view path) {
  if (view_label.size() <= kWindowPrefix.size() || view_label.substr(0, kWindowPrefix.size()) != kWindowPrefix)
    return nullptr;
  const std::string_view id = view_label.substr(kWindowPrefix.size());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The 5 is the length of ".html": id "12-3" needs a 9-byte path. Testing the size first keeps
  // both substr calls in range.
  if (path.size() != id.size() + 5 || path.substr(0, id.size()) != id || path.substr(id.size()) != ".html")
    return nullptr;
  std::lock_guard lock(pages().mutex);
  auto it = pages().pages.find(id);
  return it == pages().pages.end() ? nullptr : it->second;
}

SchemeReply serve(std::string_view view_label, std::string_view path) {
  SchemeReply reply;
  if (path.empty()) path = "/";
  if (auto page = page_for(view_label, path)) {
    reply.status = 200;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::move(page);
  }
  return reply;
}

}  // namespace offload_app::report_pdf
