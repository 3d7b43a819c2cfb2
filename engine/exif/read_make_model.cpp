/*
 * Finds the TIFF data in a media file and leaves its decoding to make_model_from_tiff_bytes. The
 * first bytes choose the route: a RAF file points to an embedded JPEG, a CR3 file is walked box by
 * box to its moov, and everything else is handed over from its start. A file that matches a
 * signature stays on that route, with no second try as a plain file. Reads are capped, so large
 * files cost little.
 */
#include "engine/exif/read_make_model.h"

#include <cstdint>

#include "engine/exif/boxes.h"
#include "engine/exif/byte_view.h"
#include "engine/exif/file_bytes.h"
#include "engine/exif/tiff.h"

namespace offload_core::exif {
namespace {

constexpr std::uint64_t kPlainReadLimit = 65536;
constexpr std::uint64_t kRafJpegLimit = 16u << 20;
// A longer moov is cut at this length, and a box that runs past the cut is then dropped by
// boxes().
constexpr std::uint64_t kCr3MoovLimit = 4u << 20;
// A real CR3 opens with ftyp and moov; this many boxes before a moov means
// the file is not one, and stops a crafted file from keeping the reader busy.
constexpr int kCr3MaxTopBoxes = 4096;

std::optional<MakeModel> read_raf(BoundedFile& file) {
  const auto head = file.read_exact(0, 92);
  if (!head) return std::nullopt;
  // The JPEG's offset and length are big-endian numbers at bytes 84 and 88, which is why 92 bytes
  // are read.
  const std::uint32_t offset = be32(*head, 84);
  const std::uint32_t length = be32(*head, 88);
  // The stated length may reach 16 MiB, but at most the first 64 KiB are read.
  if (offset == 0 || length == 0 || length > kRafJpegLimit) return std::nullopt;
  const auto jpeg = file.read_up_to(offset, std::min<std::uint64_t>(length, kPlainReadLimit));
  if (!jpeg) return std::nullopt;
  return make_model_from_tiff_bytes(*jpeg);
}

std::optional<MakeModel> read_cr3(BoundedFile& file) {
  const auto size = file.size();
  if (!size || *size < 8) return std::nullopt;
  std::uint64_t pos = 0;
  // At the top of each pass at least 8 bytes lie between pos and the file size, so the header fits
  // and *size - pos can't wrap.
  for (int n = 0; n < kCr3MaxTopBoxes; ++n) {
    const auto head = file.read_exact(pos, 8);
    if (!head) return std::nullopt;
    std::uint64_t box_size = be32(*head, 0);
    std::uint64_t header = 8;
    if (box_size == 1) {
      const auto big = file.read_exact(pos + 8, 8);
      if (!big) return std::nullopt;
      box_size = be64(*big, 0);
      header = 16;
    } else if (box_size == 0) {
      box_size = *size - pos;
    }
    // A smaller size would make box_size - header wrap round, and a size of 0 would keep pos in
    // place.
    if (box_size < header) return std::nullopt;
    if (head->substr(4, 4) == "moov") {
      const auto payload = file.read_up_to(pos + header, std::min(box_size - header, kCr3MoovLimit));
      if (!payload) return std::nullopt;
      return cr3_make_model_from_moov(*payload);
    }
    // A 64-bit size can be large enough to wrap pos back to an earlier box.
    if (box_size > UINT64_MAX - pos) return std::nullopt;
    pos += box_size;
    if (pos >= *size || *size - pos < 8) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MakeModel> cr3_make_model_from_moov(std::string_view moov) {
  for (const Box& box : boxes(moov)) {
    const std::string_view payload = box.payload(moov);
    // The payload starts with a 16-byte identifier, and the inner boxes follow it directly. The
    // length test comes first so that substr(16) below stays in range.
    if (box.type != "uuid" || payload.size() < 16 || payload.substr(0, 16) != kCanonUuid) continue;
    const std::string_view rest = payload.substr(16);
    for (const Box& inner : boxes(rest)) {
      // Inner offsets count from rest, not from moov. A matching uuid box without CMT1 does not
      // end the search.
      if (inner.type == "CMT1") return make_model_from_tiff_bytes(inner.payload(rest));
    }
  }
  return std::nullopt;
}

std::optional<MakeModel> read_make_model(const std::filesystem::path& path) {
  auto file = BoundedFile::open(path);
  if (!file) return std::nullopt;
  const auto head = file->read_up_to(0, 16);
  // The tests below look at bytes 4 to 11, so a shorter file is given up here.
  if (!head || head->size() < 12) return std::nullopt;
  if (head->starts_with("FUJIFILMCCD-RAW")) return read_raf(*file);
  if (head->substr(4, 4) == "ftyp" && head->substr(8, 4) == "crx ") return read_cr3(*file);
  const auto bytes = file->read_up_to(0, kPlainReadLimit);
  if (!bytes) return std::nullopt;
  return make_model_from_tiff_bytes(*bytes);
}

}  // namespace offload_core::exif
