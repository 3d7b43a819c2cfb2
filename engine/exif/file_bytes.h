// Bounded reads from a file on a card. Only regular files are opened, so a
// device or pipe that happens to carry a media name can never block a reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace offload_core::exif {

class BoundedFile {
 public:
  // Absent when the path is not a regular file (links followed) or cannot be opened.
  static std::optional<BoundedFile> open(const std::filesystem::path& path);

  // Up to max_len bytes from offset; fewer at the end of the file. Absent on
  // a seek or read error.
  std::optional<std::string> read_up_to(std::uint64_t offset, std::uint64_t max_len);
  // Exactly len bytes from offset, or absent.
  std::optional<std::string> read_exact(std::uint64_t offset, std::uint64_t len);
  // The file's size in bytes, or absent.
  std::optional<std::uint64_t> size();

 private:
  explicit BoundedFile(std::ifstream in) : in_(std::move(in)) {}
  std::ifstream in_;
};

}  // namespace offload_core::exif
