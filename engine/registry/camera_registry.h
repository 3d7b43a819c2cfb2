// The camera registry: model codes read from card metadata (ILCE-7M4) mapped
// to the short camera labels used in folder names (Sony-A7IV).
//
// A registry is a plain value owned by its caller; load it afresh for each
// request. The file form, "camera-registry.tsv", is UTF-8 text with one row
// per line: model code, a tab, camera label (the label may hold further tabs),
// line feed. A carriage return before the line feed is dropped when read, and
// white space around code and label is ignored. No header, no comments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace offload_core::registry {

class CameraRegistry {
 public:
  // The 123 built-in Sony rows, with no file behind them.
  static CameraRegistry builtin();

  // The built-in rows overridden by the rows of the file, remembering the
  // path for register_camera. A missing or unreadable file gives the
  // built-in rows alone. Never fails. May block on the drive.
  static CameraRegistry load(const std::filesystem::path& file);

  // Adds the rows of another registry file; its rows win over ours. The path
  // is not remembered. A missing or unreadable file changes nothing.
  void merge_file(const std::filesystem::path& file);

  // Adds the rows of a destination's copy (see destination_registry_path);
  // its rows win over ours. The copy is reached from the root without
  // following a link below it, and read only when it is a regular file of at
  // most kMaxRegistryFileBytes; anything else changes nothing. Blocks on the drive.
  void merge_destination(const std::filesystem::path& destination_root);

  // Files a camera the operator named. Refuses (InvalidInput, nothing
  // changed) a code or label that is empty or only white space, or that holds
  // a control character (a tab or line break would forge rows in a file that
  // travels to other machines). Otherwise files the row in memory as passed
  // in and, when the registry has a file, creates its missing folders and
  // appends exactly one line to it; returns the system's error when that
  // fails (the row stays in memory all the same).
  velk::Status register_camera(const std::string& code, const std::string& label);

  // Rewrites the file with every row, built-in ones included, sorted by code,
  // creating missing folders. The file is replaced whole through a temporary
  // name, so a failure leaves the earlier file as it was.
  velk::Status write_to(const std::filesystem::path& file) const;

  // The same into a destination's copy: ".torvel-offload" is made or opened
  // below the root without following a link or entering another drive
  // mounted there (the error says which), so the file is written on the
  // destination's own drive and nowhere else. Blocks on the drive.
  velk::Status write_to_destination(const std::filesystem::path& destination_root) const;

  // The label filed under exactly this code (case-sensitive, no trimming):
  // a model code, or "vsn:" and a volume serial for cards without one.
  std::optional<std::string> label_for(std::string_view code) const;

  const std::map<std::string, std::string, std::less<>>& labels() const { return labels_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void read_rows(const std::filesystem::path& file);
  void read_rows_of_text(std::string_view text);
  std::string file_text() const;

  std::map<std::string, std::string, std::less<>> labels_;
  std::optional<std::filesystem::path> path_;
};

// The local registry file: $TORVEL_OFFLOAD_REGISTRY when set, valid UTF-8 and
// not empty; otherwise <base>/torvel-offload/camera-registry.tsv, where base
// is $LOCALAPPDATA, else $HOME (each when set and valid UTF-8, even empty),
// else the working folder ".".
std::filesystem::path default_path();

// A registry file is read only up to this size: a row takes some 30 bytes,
// so no registry comes near it, and a link to an endless device or a huge
// file on a destination costs no more memory than this.
inline constexpr std::size_t kMaxRegistryFileBytes = std::size_t{4} << 20;

// The registry copy kept on a destination drive:
// <root>/.torvel-offload/camera-registry.tsv.
std::filesystem::path destination_registry_path(const std::filesystem::path& destination_root);

}  // namespace offload_core::registry
