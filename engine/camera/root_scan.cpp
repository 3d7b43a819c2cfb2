/*
 * Splits the extensions of one folder listing into a folder set and a file set, and tests single
 * extensions against the sample list.
 */
#include "engine/camera/root_scan.h"

#include <algorithm>

#include "engine/camera/folder_listing.h"

namespace offload_core::camera {

RootScan RootScan::of(const std::filesystem::path& folder) {
  RootScan scan;
  for (const auto& entry : list_folder(folder)) {
    auto ext = lower_extension(entry.path());
    // Entries without an extension leave no trace in either set.
    if (!ext) continue;
    (listed_as_folder(entry) ? scan.folder_exts : scan.file_exts).insert(std::move(*ext));
  }
  return scan;
}

bool is_sample_extension(std::string_view lower_ext) {
  return std::find(kSampleExtensions.begin(), kSampleExtensions.end(), lower_ext) != kSampleExtensions.end();
}

}  // namespace offload_core::camera
