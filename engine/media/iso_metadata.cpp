/*
 * Walks the nested boxes of ISO media metadata and picks out a camera make and model. analyse_moov
 * hands child boxes to the meta, udta and uuid decoders, and analyse_udta calls analyse_meta for a
 * meta box of its own. Partial results are joined with merge, which fills only empty fields, so
 * the earlier box wins. In the moov and udta walks a model ends the search, while a make alone is
 * kept as the walk goes on.
 */
#include "engine/media/iso_metadata.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "engine/exif/boxes.h"
#include "engine/exif/byte_view.h"
#include "engine/exif/read_make_model.h"
#include "engine/exif/tiff.h"
#include "common/white_space.h"
#include "engine/media/text_scan.h"

namespace offload_core::media {
namespace {

using exif::Box;
using exif::be16;
using exif::be32;
using exif::boxes;

constexpr std::uint32_t kMaxKeys = 256;

// Entry n of the list lands at keys[n - 1], and items refer to keys by that position. A malformed
// entry therefore ends the list instead of being skipped, which would shift every later key. An
// entry's size counts its own 8-byte header: size 32 with namespace "mdta" leaves 24 bytes of
// name, giving "mdta.com.apple.quicktime.make".
std::vector<std::string> read_keys(std::string_view k) {
  std::vector<std::string> keys;
  if (k.size() < 8) return keys;
  const std::uint32_t count = std::min(be32(k, 4), kMaxKeys);
  std::size_t pos = 8;
  while (keys.size() < count && exif::fits(k, pos, 8)) {
    const std::uint32_t size = be32(k, pos);
    if (size < 8 || size > k.size() - pos) break;
    keys.push_back(velk::utf8_lossy(k.substr(pos + 4, 4)) + "." + velk::utf8_lossy(k.substr(pos + 8, size - 8)));
    pos += size;
  }
  return keys;
}

// The first clean "data" value of an item.
std::optional<std::string> item_value(std::string_view item) {
  for (const Box& d : boxes(item)) {
    // The text follows 8 bytes of type and locale, so a payload of 8 bytes or fewer holds none.
    const std::string_view payload = d.payload(item);
    if (d.type != "data" || payload.size() <= 8) continue;
    if (auto v = printable(payload.substr(8))) return v;
  }
  return std::nullopt;
}

// Both boxes are collected before any item is read, so "ilst" may come before "keys". The caller
// must keep offset within the payload, as substr throws beyond its end.
MakeModel meta_at(std::string_view payload, std::size_t offset) {
  const std::string_view body = payload.substr(offset);
  std::vector<std::string> keys;
  std::optional<std::string_view> ilst;
  for (const Box& child : boxes(body)) {
    if (child.type == "keys") keys = read_keys(child.payload(body));
    if (child.type == "ilst") ilst = child.payload(body);
  }
  MakeModel out;
  if (!ilst) return out;
  for (const Box& item : boxes(*ilst)) {
    // The four type bytes of an item are a 1-based key number here, not a name: 00 00 00 02
    // selects keys[1]. Zero and numbers past the list are skipped.
    const std::uint32_t idx = be32(item.type, 0);
    if (idx == 0 || idx > keys.size()) continue;
    const std::string key = velk::ascii_lower(keys[idx - 1]);
    const bool is_make = key.ends_with("quicktime.make") || key == "mdta.make";
    const bool is_model = key.ends_with("quicktime.model") || key == "mdta.model";
    if (!is_make && !is_model) continue;
    auto& field = is_make ? out.make : out.model;
    // The first usable value stays; a later item with the same key is read only if the earlier one
    // gave nothing.
    if (!field) field = item_value(item.payload(*ilst));
  }
  return out;
}

// Text of a QuickTime international text atom: a 16-bit length and language
// code before the text when the length fits, otherwise the whole payload.
std::optional<std::string> intl_text(std::string_view p) {
  if (p.size() > 3) {
    const std::uint16_t n = be16(p, 0);
    // With 9 bytes and n = 5, 5 + 4 fits and bytes 4 to 8 are the text; with n = 6 the whole
    // payload is taken as text.
    if (n != 0 && std::uint64_t{n} + 4 <= p.size()) return printable(p.substr(4, n));
  }
  return printable(p);
}

// Make and model from the tagged entries of a Nikon NCTG box.
void read_nctg(std::string_view p, MakeModel& found) {
  // Bytes per value, indexed by TIFF type number; slot 0 is a filler, since type 0 ends the loop
  // below.
  static constexpr std::array<std::uint64_t, 14> kTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::size_t pos = 0;
  while (exif::fits(p, pos, 10) && !(found.make && found.model)) {
    const std::uint32_t tag = be32(p, pos);
    const std::uint16_t type = be16(p, pos + 4);
    const std::uint32_t count = be32(p, pos + 6);
    if (type < 1 || type > 13) break;
    // Computed in 64 bits because a 32-bit count times 8 can overflow 32 bits. The fits check then
    // keeps both the text read and the step to the next entry inside p.
    const std::uint64_t len = std::uint64_t{count} * kTypeSize[type];
    if (!exif::fits(p, pos + 10, len)) break;
    if (type == 2 && (tag == 1 || tag == 2)) {
      if (auto text = printable(p.substr(pos + 10, len))) (tag == 1 ? found.make : found.model) = std::move(text);
    }
    pos += 10 + static_cast<std::size_t>(len);
  }
}

const std::string kModAtom = "\xA9mod";
const std::string kMakAtom = "\xA9mak";

}  // namespace

std::string_view gopro_model_for_firmware(std::string_view firmware) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kModels = {{
      {"HX", "HERO+"}, {"HD3", "HERO3"}, {"HD4", "HERO4"}, {"HD5", "HERO5"}, {"HD6", "HERO6"},
      {"HD7", "HERO7"}, {"H18", "Fusion"}, {"HD8", "HERO8"}, {"H19", "MAX"}, {"HD9", "HERO9"},
      {"H21", "HERO10"}, {"H22", "HERO11"}, {"H23", "HERO12"}, {"H24", "HERO13"},
  }};
  // The part before the first dot must equal a code exactly: "HD9.01.01.60.00" gives "HD9" and so
  // "HERO9". Without a dot the whole text is compared.
  const std::string_view prefix = velk::trim_white_space(firmware.substr(0, firmware.find('.')));
  for (const auto& [code, model] : kModels) {
    if (prefix == code) return model;
  }
  return "GoPro";
}

MakeModel analyse_meta(std::string_view payload) {
  // A meta box may or may not open with 4 bytes of version and flags. The layout with them is
  // tried first, and the one without only if that yields neither make nor model.
  for (std::size_t offset : {std::size_t{4}, std::size_t{0}}) {
    if (offset >= payload.size()) continue;
    MakeModel found = meta_at(payload, offset);
    if (!found.empty()) return found;
  }
  return {};
}

MakeModel analyse_udta(std::string_view payload) {
  MakeModel ans;
  for (const Box& child : boxes(payload)) {
    const std::string_view p = child.payload(payload);
    if (child.type == "FIRM") {
      const auto firmware = printable(p);
      if (!firmware) continue;
      if (!ans.make) ans.make = "GoPro";
      // Overwriting is harmless here, as any model found earlier would already have returned.
      ans.model = std::string(gopro_model_for_firmware(*firmware));
      return ans;
    }
    if (child.type == "NCDT") {
      MakeModel nikon;
      for (const Box& tags : boxes(p)) {
        if (tags.type == "NCTG") read_nctg(tags.payload(p), nikon);
      }
      if (!ans.make) ans.make = nikon.make;
      if (nikon.model) {
        ans.model = nikon.model;
        return ans;
      }
      continue;
    }
    if (child.type == "meta") {
      MakeModel meta = analyse_meta(p);
      if (!ans.make) ans.make = meta.make;
      if (meta.model) {
        ans.model = meta.model;
        return ans;
      }
      continue;
    }
    if (child.type == kModAtom) {
      if (auto model = intl_text(p)) {
        ans.model = std::move(model);
        return ans;
      }
    } else if (child.type == kMakAtom && !ans.make) {
      ans.make = intl_text(p);
    }
  }
  // Reached only when no child gave a model. The scan over the raw bytes can supply one, but it
  // can't replace a make already read from a box.
  merge(ans, scan_text(payload));
  return ans;
}

MakeModel analyse_uuid(std::string_view payload) {
  if (payload.size() >= 16 && payload.substr(0, 16) == exif::kCanonUuid) {
    const std::string_view rest = payload.substr(16);
    // A TIFF block without a model counts as no result, so the search moves on to the next
    // candidate box.
    const auto from_tiff = [](std::string_view bytes) -> std::optional<MakeModel> {
      const auto t = exif::locate_tiff(bytes);
      if (!t) return std::nullopt;
      MakeModel mm = exif::parse_ifd0(bytes, *t);
      if (!mm.model) return std::nullopt;
      return mm;
    };
    for (const Box& child : boxes(rest)) {
      const std::string_view p = child.payload(rest);
      if (child.type == "CMT1") {
        if (auto mm = from_tiff(p)) return *mm;
      } else if (child.type == "CNTH") {
        for (const Box& cnda : boxes(p)) {
          if (cnda.type != "CNDA") continue;
          if (auto mm = from_tiff(cnda.payload(p))) return *mm;
        }
      }
    }
    // The identifier alone settles the make, even when no TIFF block names a model.
    return MakeModel{"Canon", std::nullopt};
  }
  if (auto model = attr_value(payload, "modelName=\"")) return MakeModel{attr_value(payload, "manufacturer=\""), model};
  return {};
}

MakeModel analyse_moov(std::string_view payload) {
  MakeModel ans;
  // The second argument is the view the child was listed from: the track for boxes inside a
  // "trak", the moov payload otherwise.
  const auto decode_child = [](const Box& child, std::string_view bytes) -> MakeModel {
    const std::string_view p = child.payload(bytes);
    if (child.type == "meta") return analyse_meta(p);
    if (child.type == "udta") return analyse_udta(p);
    if (child.type == "uuid") return analyse_uuid(p);
    return {};
  };
  for (const Box& child : boxes(payload)) {
    if (child.type == "trak") {
      const std::string_view track = child.payload(payload);
      MakeModel in_track;
      for (const Box& sub : boxes(track)) {
        if (sub.type == "meta" || sub.type == "udta") merge(in_track, decode_child(sub, track));
      }
      merge(ans, in_track);
    } else {
      merge(ans, decode_child(child, payload));
    }
    if (ans.model) break;
  }
  return ans;
}

}  // namespace offload_core::media
