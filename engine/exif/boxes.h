// Splitting bytes into the boxes of the ISO base media file format
// (MP4, MOV, CR3 and their relatives).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace offload_core::exif {

struct Box {
  std::size_t payload_start = 0;  // offset of the payload within the bytes split
  std::string type;               // the four type bytes as they stand
  std::size_t end = 0;            // offset just past the box

  std::string_view payload(std::string_view bytes) const {
    return bytes.substr(payload_start, end - payload_start);
  }
};

// The consecutive top-level boxes of bytes. A 32-bit size of 0 runs to the
// end, 1 takes a 64-bit size (16-byte header); the first box whose size is
// smaller than its header or runs past the end ends the list.
std::vector<Box> boxes(std::string_view bytes);

}  // namespace offload_core::exif
