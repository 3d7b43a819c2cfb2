/*
 * Opens a media file and chooses between a box-by-box read and a plain signature scan. For ISO
 * files, the top-level boxes are listed from their headers alone, and only metadata boxes are
 * loaded and decoded. Their bytes are also gathered for a final text scan, used when no decoder
 * finds a model.
 */
#include "engine/media/read_make_model.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exif/byte_view.h"
#include "engine/exif/file_bytes.h"
#include "engine/media/iso_metadata.h"
#include "engine/media/text_scan.h"

namespace offload_core::media {
namespace {

using exif::BoundedFile;

constexpr std::uint64_t kScanBytes = 2u << 20;
constexpr std::uint64_t kTextBufferBytes = 2u << 20;
// Limit for each box, whereas kTextBufferBytes limits the text gathered from all boxes together.
constexpr std::uint64_t kMetadataBoxBytes = 8u << 20;
constexpr int kMaxTopBoxes = 64;

struct TopBox {
  std::uint64_t payload_offset;
  std::string type;
  std::uint64_t payload_size;
};

std::vector<TopBox> list_top_boxes(BoundedFile& file, std::uint64_t file_size) {
  std::vector<TopBox> out;
  std::uint64_t pos = 0;
  while (file_size >= 8 && pos <= file_size - 8 && out.size() < kMaxTopBoxes) {
    const auto head = file.read_exact(pos, 8);
    if (!head) break;
    std::uint64_t size = exif::be32(*head, 0);
    std::uint64_t header = 8;
    // Size 1 means the real size is in the next 8 bytes, and size 0 means the box runs to the end
    // of the file. At position 32, a 64-bit size of 116 gives a payload at 48 of 100 bytes.
    if (size == 1) {
      const auto big = file.read_exact(pos + 8, 8);
      if (!big) break;
      size = exif::be64(*big, 0);
      header = 16;
    } else if (size == 0) {
      size = file_size - pos;
    }
    // A size below the header would underflow the payload size or stall the loop at size 0; the
    // second test stops pos from wrapping. A box running past the file end is still listed, and
    // the loop then ends.
    if (size < header || size > UINT64_MAX - pos) break;
    out.push_back(TopBox{pos + header, head->substr(4, 4), size - header});
    pos += size;
  }
  return out;
}

std::optional<MakeModel> answer(const MakeModel& mm) {
  if (mm.empty()) return std::nullopt;
  return mm;
}

std::optional<MakeModel> read_iso(BoundedFile& file) {
  const auto file_size = file.size();
  if (!file_size) return std::nullopt;
  MakeModel ans;
  std::string text;
  for (const TopBox& box : list_top_boxes(file, *file_size)) {
    MakeModel (*decode)(std::string_view) = nullptr;
    if (box.type == "moov") decode = analyse_moov;
    else if (box.type == "meta") decode = analyse_meta;
    else if (box.type == "udta") decode = analyse_udta;
    else if (box.type == "uuid") decode = analyse_uuid;
    if (!decode) continue;
    const auto bytes = file.read_up_to(box.payload_offset, std::min(box.payload_size, kMetadataBoxBytes));
    if (!bytes) continue;
    merge(ans, decode(*bytes));
    if (ans.model) return ans;
    // The subtraction can't underflow, as text never grows past the limit. With 1.5 MiB gathered,
    // a 1 MiB box adds its first 0.5 MiB, and later boxes add nothing but are still decoded.
    text.append(*bytes, 0, std::min<std::uint64_t>(bytes->size(), kTextBufferBytes - text.size()));
  }
  merge(ans, scan_text(text));
  return answer(ans);
}

std::optional<MakeModel> scan_file(BoundedFile& file) {
  const auto bytes = file.read_up_to(0, kScanBytes);
  if (!bytes) return std::nullopt;
  return answer(scan_text(*bytes));
}

}  // namespace

std::optional<MakeModel> read_by_scan(const std::filesystem::path& path) {
  auto file = BoundedFile::open(path);
  if (!file) return std::nullopt;
  return scan_file(*file);
}

std::optional<MakeModel> read_make_model(const std::filesystem::path& path) {
  auto file = BoundedFile::open(path);
  if (!file) return std::nullopt;
  const auto head = file->read_up_to(0, 16);
  if (!head || head->size() < 12) return std::nullopt;
  if (head->substr(4, 4) != "ftyp") return scan_file(*file);
  return read_iso(*file);
}

}  // namespace offload_core::media
