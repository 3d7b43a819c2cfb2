// The two report fonts (variable-weight WOFF2 files of the Geist family,
// SIL Open Font License), built into the program from the npm package so a
// report never has to fetch them.
#pragma once

#include <string_view>

namespace offload_app::report {

std::string_view geist_font();
std::string_view geist_mono_font();

}  // namespace offload_app::report
