/*
 * Walks the box headers from the front, recording each box as offsets into the same bytes, so a
 * payload must be taken from the very view that was split.
 */
#include "engine/exif/boxes.h"

#include <cstdint>

#include "engine/exif/byte_view.h"

namespace offload_core::exif {

std::vector<Box> boxes(std::string_view bytes) {
  std::vector<Box> out;
  std::size_t pos = 0;
  while (fits(bytes, pos, 8)) {
    const std::uint32_t size32 = be32(bytes, pos);
    std::uint64_t size = size32;
    std::size_t header = 8;
    const std::uint64_t left = bytes.size() - pos;
    if (size32 == 0) {
      size = left;
    } else if (size32 == 1) {
      if (left < 16) break;
      size = be64(bytes, pos + 8);
      header = 16;
      if (size < 16) break;
    } else if (size < 8) {
      break;
    }
    // Each accepted size is at least its header and at most what is left, so pos moves forward and
    // payload never gets a negative length.
    if (size > left) break;
    Box box;
    box.payload_start = pos + header;
    box.type.assign(bytes.substr(pos + 4, 4));
    box.end = pos + static_cast<std::size_t>(size);
    pos = box.end;
    out.push_back(std::move(box));
  }
  return out;
}

}  // namespace offload_core::exif
