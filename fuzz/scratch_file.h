// A scratch folder for fuzz targets whose readers take a path: each input is
// written to a file there and read back through the real reader.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velk::fuzz {

// One folder per process, made on first use in memory (/dev/shm) where the
// system has it, else in TMPDIR or /tmp, and removed when the run ends well
// (a crash leaves it behind for a look).
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/velk-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  static const bool removed_at_exit = [] {
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }) == 0;
  }();
  (void)removed_at_exit;
  return folder;
}

// Replaces the file's contents with the input (its folders made as needed).
inline void put_file(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace velk::fuzz
