// libFuzzer target for the byte-level readers of camera metadata: the TIFF
// and JPEG locators, the box splitter, the CR3 movie box, the ISO metadata
// decoders, the signature scan and the clip XML text rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/camera/clip_xml.h"
#include "engine/exif/boxes.h"
#include "engine/exif/read_make_model.h"
#include "engine/exif/tiff.h"
#include "engine/media/iso_metadata.h"
#include "engine/media/text_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace offload_core;
  if (const auto t = exif::locate_tiff(bytes)) (void)exif::parse_ifd0(bytes, *t);
  for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{size / 2}, std::uint64_t{size}}) (void)exif::parse_ifd0(bytes, t);
  for (const auto& box : exif::boxes(bytes)) (void)box.payload(bytes);
  (void)exif::cr3_make_model_from_moov(bytes);
  (void)media::analyse_moov(bytes);
  (void)media::analyse_meta(bytes);
  (void)media::analyse_udta(bytes);
  (void)media::analyse_uuid(bytes);
  (void)media::scan_text(bytes);
  (void)camera::device_model_in_text(bytes);
  (void)camera::model_name_in_text(bytes);
  return 0;
}
