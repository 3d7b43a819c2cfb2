/*
 * Decides whether a name says anything about a card and turns the first usable one into a label
 * suggestion. A name is normalised and compared whole with a word list, and a second test catches
 * defaults that carry a number. The volume name is tried first and the card root's last folder
 * second; the one that passes is cleaned and then cut to length. The filters walk the text one
 * code point at a time, so a multi-byte character is kept or replaced as a unit.
 */
#include "engine/card/card_naming.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "common/text.h"
#include "common/white_space.h"
#include "engine/volume/volume_facts.h"

namespace offload_core::card {
namespace {

// Entries must be in the form normalised() produces, because the comparison is exact: "NO NAME"
// and "no_name" both arrive here as "noname".
constexpr std::array<std::string_view, 16> kGenericWords = {
    "sd",       "sdhc",    "sdxc",     "disk",     "card",      "noname",    "sdcard",     "mycard",
    "nolabel",  "usbdisk", "untitled", "usbdrive", "newvolume", "cfexpress", "memorycard", "removabledisk"};

// Default names a system numbers when several such volumes are mounted.
constexpr std::array<std::string_view, 4> kNumberedDefaults = {"noname", "nolabel", "untitled", "newvolume"};

template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c to a negative value for malformed
    // bytes, so each visitor must expect c < 0.
    U8_NEXT(s, i, len, c);
    visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// White space, "-" and "_" dropped, the rest lower-cased (full Unicode).
std::string normalised(std::string_view name) {
  std::string kept;
  for_each_char(name, [&](UChar32 c, std::string_view bytes) {
    // The c >= 0 test keeps malformed sequences out of the white space lookup; their bytes are
    // kept, and fromUTF8 below turns them into U+FFFD.
    if (c == '-' || c == '_' || (c >= 0 && u_isUWhiteSpace(c))) return;
    kept += bytes;
  });
  std::string out;
  icu::UnicodeString::fromUTF8(kept).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_one_of(std::string_view word, const auto& list) {
  for (std::string_view w : list)
    if (w == word) return true;
  return false;
}

bool is_ascii_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Empty text passes the loop untouched but is not a number.
  return !text.empty();
}

bool is_letter_or_number(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The last component of the path as text ("/Volumes/A001/" gives "A001").
std::string last_component(const std::filesystem::path& path) {
  std::string last;
  // A trailing separator yields an empty component, which is skipped; a bare root leaves its
  // separator as the result, and suggest_label_from filters that out.
  for (const auto& part : path)
    if (!part.empty()) last = velk::path_text(part);
  return last;
}

std::string cleaned(std::string_view name) {
  std::string out;
  for_each_char(name, [&](UChar32 c, std::string_view bytes) {
    if (c == ' ' || c == '-' || c == '.' || c == '_' || is_letter_or_number(c))
      out += bytes;
    else
      out += '_';
  });
  // Each pass shortens a run by one dot and searches again, so "a...b" becomes "a..b" and then
  // "a.b".
  for (auto pos = out.find(".."); pos != std::string::npos; pos = out.find("..")) out.replace(pos, 2, ".");
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  out = std::string(velk::trim_white_space(out));  // only the leading side can still be blank

  std::string limited;
  std::size_t chars = 0;
  for_each_char(out, [&](UChar32, std::string_view bytes) {
    // Counts code points, so the cut cannot fall inside a multi-byte character.
    if (chars++ < kMaxSuggestedLabelChars) limited += bytes;
  });
  return limited;
}

}  // namespace

bool is_generic_label(std::string_view name) {
  if (is_one_of(normalised(name), kGenericWords)) return true;
  const std::string_view trimmed = velk::trim_white_space(name);
  // Only a plain blank sets off the number: "Untitled 12" splits into "Untitled" and "12", while
  // "Untitled_12" has no blank and is not generic.
  const auto blank = trimmed.rfind(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view number = trimmed.substr(blank + 1);
  if (number.size() > 3 || !is_ascii_digits(number)) return false;
  // Only the shorter list applies here: "NO NAME 2" is generic, but "Card 2" is not, although
  // "Card" alone is.
  return is_one_of(normalised(trimmed.substr(0, blank)), kNumberedDefaults);
}

std::optional<std::string> suggest_label_from(const std::optional<std::string>& volume_name,
                                              const std::filesystem::path& card_root) {
  std::string source;
  if (volume_name && !volume_name->empty() && !is_generic_label(*volume_name)) {
    source = velk::utf8_lossy(*volume_name);
  } else {
    std::string folder = last_component(card_root);
    if (!folder.empty() && folder != "/" && folder != "\\" && !is_generic_label(folder)) source = std::move(folder);
  }
  std::string suggestion = cleaned(source);
  // Cleaning can use up a non-empty source: "..." folds to "." and then loses that as a trailing
  // dot.
  if (suggestion.empty()) return std::nullopt;
  return suggestion;
}

std::optional<std::string> suggest_card_label(const std::filesystem::path& card_root, const volume::VolumeEnv& env) {
  return suggest_label_from(volume::volume_label(card_root, env), card_root);
}

}  // namespace offload_core::card
