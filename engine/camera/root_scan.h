// One listing of a folder, reduced to the extensions of its folders and files,
// and the extensions that mark camera media.
#pragma once

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace offload_core::camera {

struct RootScan {
  std::set<std::string, std::less<>> folder_exts;  // lower-cased, of entries listed as folders
  std::set<std::string, std::less<>> file_exts;    // lower-cased, of every other entry

  // One listing of the folder; an unreadable folder gives two empty sets.
  // May block on the drive.
  static RootScan of(const std::filesystem::path& folder);

  bool has_folder_ext(std::string_view ext) const { return folder_exts.contains(ext); }
  bool has_file_ext(std::string_view ext) const { return file_exts.contains(ext); }
};

// The extensions of still and video files that cameras write, sampled for
// their make and model.
inline constexpr std::array<std::string_view, 19> kSampleExtensions = {
    "jpg", "jpeg", "nef", "arw", "rw2", "cr2", "cr3", "raf", "dng", "mp4",
    "mov", "m4v", "mxf", "crm", "r3d", "ari", "3gp", "braw", "insv"};

// True when the lower-cased extension is one of kSampleExtensions.
bool is_sample_extension(std::string_view lower_ext);

}  // namespace offload_core::camera
