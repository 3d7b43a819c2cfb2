/*
 * Keeps a most-recent-first list by removing the name and inserting it again at the front.
 */
#include "app/settings/recent_names.h"

#include <algorithm>

#include "common/white_space.h"

namespace offload_app::settings {

void push_recent(std::vector<std::string>& list, std::string_view value, std::size_t maximum) {
  // This is a copy, so a value that views an entry of the list survives the erase below.
  std::string trimmed(velk::trim_white_space(value));
  if (trimmed.empty()) return;
  std::erase(list, trimmed);
  list.insert(list.begin(), trimmed);
  // With a maximum of 3, pushing "d" onto a, b, c gives d, a, b.
  if (list.size() > maximum) list.resize(maximum);
}

}  // namespace offload_app::settings
