/*
 * Turns the operator's naming values into card and session folder paths and decides whether those
 * names may be used. Layout hands its values to the template for rendering; validate() and the
 * preview share check_names, which runs check_segment over the single values and again over the
 * rendered levels, and stops at the first broken rule. The path methods render without checking,
 * so validate() has to pass before their result is used for writing.
 */
#include "engine/card/layout_record.h"

#include <array>

#include "common/text.h"
#include "common/white_space.h"
#include "engine/clips/file_kinds.h"
#include "engine/dest/root_checks.h"

namespace offload_core::card {
namespace {

std::string fill(std::string_view name, std::string_view rest) { return std::string(name) + std::string(rest); }

std::string quoted(std::string_view name, std::string_view middle, std::string_view value) {
  return std::string(name) + std::string(middle) + "'" + std::string(value) + "'";
}


// Only the text before the first dot counts, in any ASCII case: "CON.txt" gives "con" and is
// reserved. After com or lpt exactly one digit from 1 to 9 must follow, so "com1" is reserved
// while "com0" and "com10" are not.
bool is_reserved_device_name(std::string_view value) {
  const std::string stem = velk::ascii_lower(value.substr(0, value.find('.')));
  static constexpr std::array<std::string_view, 4> kWords = {"con", "prn", "aux", "nul"};
  for (auto w : kWords) {
    if (stem == w) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the camera, card and date may be left empty: a run needs them, a
// preview renders an empty one as nothing.
enum class Blanks { Refused, Rendered };

// The naming rules in the order a run applies them: the values, the date,
// the layout text, then every folder the layout renders, and at least one.
velk::Status check_names(const layout::LayoutTemplate& layout_template, const layout::LayoutValues& v, Blanks blanks) {
  const bool required = blanks == Blanks::Refused;
  if (!v.client.empty()) {
    if (auto st = check_segment("client", v.client); !st) return st;
  }
  if (!v.project.empty()) {
    if (auto st = check_segment("project", v.project); !st) return st;
  }
  if (!v.label.empty()) {
    if (auto st = check_segment("label", v.label); !st) return st;
  }
  // An empty camera reaches check_segment only for a run, where the first rule there refuses it; a
  // preview skips the check.
  if (required || !v.camera.empty()) {
    if (auto st = check_segment("camera", v.camera); !st) return st;
  }
  if (required || !v.card.empty()) {
    if (auto st = check_segment("card", v.card); !st) return st;
  }
  if ((required || !v.date.empty()) && !is_iso_date(v.date))
    return velk::Error::invalid_input("date must be YYYY-MM-DD, got '" + v.date + "'");
  if (auto st = layout_template.validate(); !st) return st;
  const auto folders = layout_template.render_levels(v);
  // Values that pass alone can still render into a level that breaks a rule, such as the length
  // limit, so the levels go through the same rules.
  for (const auto& folder : folders) {
    if (auto st = check_segment("folder", folder); !st) return st;
  }
  if (folders.empty()) {
    return velk::Error::invalid_input(
        "the folder layout leaves this card with no folder: every part in it is blank today");
  }
  return {};
}

}  // namespace

// Filled by position: all six are strings, so a changed order would still compile and put values
// into the wrong folders.
layout::LayoutValues Layout::values() const { return {client, project, date, camera, card, label}; }

velk::Status Layout::validate() const { return check_names(layout_template, values(), Blanks::Refused); }

velk::Status check_preview_names(const layout::LayoutTemplate& layout_template, const layout::LayoutValues& values) {
  return check_names(layout_template, values, Blanks::Rendered);
}

std::filesystem::path Layout::rel_root() const { return layout_template.render(values()); }

std::filesystem::path Layout::session_rel() const {
  std::filesystem::path out;
  for (const auto& folder : layout_template.render_session_levels(values())) out /= folder;
  return out;
}

velk::Status check_segment(std::string_view name, std::string_view value) {
  auto refuse = [](std::string sentence) -> velk::Status { return velk::Error::invalid_input(std::move(sentence)); };
  // Has to come first: front() and back() below are undefined on an empty view.
  if (value.empty()) return refuse(fill(name, " must not be empty"));
  // Counted in bytes, not characters: 120 pass and 121 do not.
  if (value.size() > 120) return refuse(fill(name, " is too long"));
  if (value.find_first_of("/\\:") != std::string_view::npos) {
    return refuse(quoted(name, " must not contain a path separator or drive: ", value));
  }
  if (value == "." || value.find("..") != std::string_view::npos) {
    return refuse(quoted(name, " must not contain '..': ", value));
  }
  if (velk::has_control_character(value) || value.find_first_of("<>\"|?*") != std::string_view::npos) {
    return refuse(quoted(name, " contains an invalid character: ", value));
  }
  if (value.front() == ' ' || value.back() == '.' || value.back() == ' ') {
    return refuse(quoted(name, " must not start/end with a space or end with '.': ", value));
  }
  if (is_reserved_device_name(value)) return refuse(quoted(name, " is a reserved name: ", value));
  return {};
}

bool is_iso_date(std::string_view t) {
  // The length is tested first, so the fixed indexes below are in range; the digits are tested
  // before the arithmetic that relies on them.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(t[i])) return false;
  }
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The sentence says nothing was written, so this has to be called before the first write.
velk::Status ensure_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (dest::inside_root(root, path)) return {};
  return velk::Error::invalid_input("Velk stopped before copying anything: this card's folder would have landed outside '" +
                                    velk::path_text(root) +
                                    "', the folder you chose. Nothing was written. Choose the folder again.");
}

bool is_media(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path ending in a separator has an empty last component and is not media.
  if (name.empty()) return false;
  return clips::media_kind(velk::path_text(name)) != clips::MediaKind::Other;
}

}  // namespace offload_core::card
