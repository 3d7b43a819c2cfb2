#include "engine/media/text_scan.h"

#include <array>
#include <cstdint>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::media {
namespace {

constexpr std::size_t kMaxAttrValue = 64;
constexpr std::size_t kMaxRun = 40;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool ends_run(std::uint8_t c) {
  return c == 0 || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c < 32 || c > 126;
}

// The run of printable ASCII starting at from, at most 40 bytes, trimmed.
std::string run_at(std::string_view bytes, std::size_t from) {
  std::size_t end = from;
  while (end < bytes.size() && end - from < kMaxRun && !ends_run(static_cast<std::uint8_t>(bytes[end]))) ++end;
  return std::string(velk::trim_white_space(bytes.substr(from, end - from)));
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Check 2: a "Blackmagic " followed by a camera family name (not a LUT file name).
std::optional<std::string> blackmagic_model(std::string_view t) {
  static constexpr std::string_view kMarker = "Blackmagic ";
  static constexpr std::array<std::string_view, 6> kFamilies = {"pyxis", "pocket", "ursa", "cinema camera",
                                                                "micro", "studio"};
  std::size_t pos = 0;
  while (t.size() - pos >= kMarker.size()) {
    const std::size_t at = t.find(kMarker, pos);
    if (at == std::string_view::npos) break;
    const std::string run = run_at(t, at + kMarker.size());
    const std::string lower = velk::ascii_lower(run);
    bool family = false;
    for (auto f : kFamilies) family = family || lower.starts_with(f);
    if (family && !lower.ends_with(".cube") && !lower.ends_with(".lut")) return run;
    pos = at + kMarker.size();
  }
  return std::nullopt;
}

// Check 5: a Panasonic model prefix followed by 2 to 10 letters or digits.
std::optional<std::string> panasonic_model(std::string_view t) {
  for (std::string_view prefix : {"DC-", "DMC-", "AG-", "AU-", "AJ-"}) {
    const std::size_t at = t.find(prefix);
    if (at == std::string_view::npos) continue;
    std::size_t end = at + prefix.size();
    while (end < t.size() && end - (at + prefix.size()) < 10 && is_ascii_alnum(t[end])) ++end;
    if (end - (at + prefix.size()) >= 2) return std::string(t.substr(at, end - at));
  }
  return std::nullopt;
}

bool is_name_char(char c) { return is_ascii_alnum(c) || c == ' ' || c == '.' || c == '-' || c == '_'; }

// Check 11. Three letters alone turn up by chance in compressed picture and
// sound data about once in every 16 MiB, so "DJI" counts only where it opens
// a name of the kind the maker writes (handler, encoder and product names
// such as "DJI.AVC", "DJIMavic3", "DJI Osmo Action"): at a word start, 7 to
// 64 letters, digits, blanks, dots, dashes or underscores that end at a zero
// byte or at the end of the bytes. In random bytes that happens about once
// in 800 GiB.
bool has_dji_field(std::string_view t) {
  static constexpr std::string_view kWord = "DJI";
  constexpr std::size_t kMinField = 7;
  constexpr std::size_t kMaxField = 64;
  for (std::size_t at = t.find(kWord); at != std::string_view::npos; at = t.find(kWord, at + 1)) {
    if (at > 0 && is_ascii_alnum(t[at - 1])) continue;
    std::size_t end = at;
    while (end < t.size() && end - at <= kMaxField && is_name_char(t[end])) ++end;
    const std::size_t length = end - at;
    if (length >= kMinField && length <= kMaxField && (end == t.size() || t[end] == '\0')) return true;
  }
  return false;
}

std::optional<std::string> word_and_run(std::string_view t, std::string_view word) {
  if (auto run = run_after(t, word)) return std::string(velk::trim_white_space(std::string(word) + *run));
  return std::nullopt;
}

MakeModel make_only(std::string make) { return MakeModel{std::move(make), std::nullopt}; }

// The first of the fourteen checks that matches decides the text's result.
MakeModel check_text(std::string_view t) {
  if (auto model = attr_value(t, "modelName=\"")) return MakeModel{attr_value(t, "manufacturer=\""), model};
  if (auto model = blackmagic_model(t)) return MakeModel{"Blackmagic", model};
  if (contains(t, "Blackmagic")) return make_only("Blackmagic");
  if (auto run = run_after(t, "Canon EOS ")) return MakeModel{"Canon", "Canon EOS " + *run};
  if (contains(t, "Panasonic") || contains(t, "PANASONIC")) {
    if (auto model = panasonic_model(t)) return MakeModel{"Panasonic", model};
  }
  if (contains(t, "FUJIFILM")) {
    if (auto run = run_after(t, "X-")) return MakeModel{"FUJIFILM", "X-" + *run};
    if (auto run = run_after(t, "GFX")) return MakeModel{"FUJIFILM", "GFX" + *run};
    return make_only("FUJIFILM");
  }
  if (contains(t, "NIKON")) {
    if (auto run = run_after(t, "NIKON Z ")) return MakeModel{"NIKON CORPORATION", "NIKON Z " + *run};
    if (auto run = run_after(t, "NIKON D")) return MakeModel{"NIKON CORPORATION", "NIKON D" + *run};
    return make_only("NIKON CORPORATION");
  }
  for (std::string_view word : {"KOMODO", "V-RAPTOR", "DSMC2", "MONSTRO", "HELIUM", "GEMINI", "DRAGON"}) {
    if (auto model = word_and_run(t, word)) return MakeModel{"RED", model};
  }
  for (std::string_view word : {"ALEXA", "AMIRA"}) {
    if (auto model = word_and_run(t, word)) return MakeModel{"ARRI", model};
  }
  if (contains(t, "GoPro")) return make_only("GoPro");
  if (has_dji_field(t)) return make_only("DJI");
  if (contains(t, "Insta360")) return make_only("Insta360");
  if (contains(t, "Apple") && contains(t, "iPhone")) {
    if (auto run = run_after(t, "iPhone")) return MakeModel{"Apple", "iPhone" + *run};
    return make_only("Apple");
  }
  if (contains(t, "Sony") || contains(t, "SONY")) return make_only("Sony");
  return {};
}

// Two-byte big-endian text (as MXF stores product names) read as one byte
// per character; any other pair becomes a zero byte.
std::string two_byte_view(std::string_view bytes) {
  std::string out(bytes.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b0 = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto b1 = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    if (b0 == 0 && b1 >= 32 && b1 <= 126) out[i] = static_cast<char>(b1);
  }
  return out;
}

}  // namespace

void merge(MakeModel& into, const MakeModel& other) {
  if (!into.make && other.make) into.make = other.make;
  if (!into.model && other.model) into.model = other.model;
}

std::optional<std::string> attr_value(std::string_view bytes, std::string_view key) {
  const std::size_t at = bytes.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  const std::size_t close = bytes.find('"', from);
  if (close == std::string_view::npos) return std::nullopt;
  auto value = printable(bytes.substr(from, close - from));
  if (!value || value->size() > kMaxAttrValue) return std::nullopt;
  return value;
}

std::optional<std::string> run_after(std::string_view bytes, std::string_view marker) {
  if (marker.empty()) return std::nullopt;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = bytes.find(marker, pos);
    if (at == std::string_view::npos) return std::nullopt;
    std::string run = run_at(bytes, at + marker.size());
    if (!run.empty()) return run;
    pos = at + marker.size();
  }
}

MakeModel scan_text(std::string_view bytes) {
  std::optional<std::string> kept_make;
  const std::string second = two_byte_view(bytes);
  for (std::string_view view : {bytes, std::string_view(second)}) {
    MakeModel found = check_text(view);
    if (!kept_make && found.make) kept_make = found.make;
    if (found.model) return MakeModel{kept_make, found.model};
  }
  return MakeModel{kept_make, std::nullopt};
}

}  // namespace offload_core::media
