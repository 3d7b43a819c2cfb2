// The fixed page of a session report, with its placeholders ("%%NAME%%").
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace offload_app::report {

// The report page, with the product and guide links on the given site
// (the maker's domain, without "www.").
std::string page_template(std::string_view site_domain);

// Fills the placeholders in one pass over the template: each "%%NAME%%"
// found in the template is replaced by its value, and an inserted value is
// never scanned again, so a card named like a placeholder prints as written.
// Placeholders without a value are left as they are.
std::string fill_template(std::string_view page, const std::map<std::string, std::string, std::less<>>& values);

}  // namespace offload_app::report
