// Folder layouts: "/"-separated folder levels of literal text and naming
// parts such as "{client}/{date}_{project}/{camera} {label}/{card}", parsed,
// printed back, described in the operator's words and rendered into folder
// names, a blank part taking one neighbouring separator with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace offload_core::layout {

inline constexpr std::string_view kPresetLayout = "{client}/{date}_{project}/{camera} {label}/{card}";

// The naming parts, numbered as stored.
enum class Part : std::uint8_t { Client = 0, Project = 1, Date = 2, Camera = 3, Card = 4, Label = 5 };
inline constexpr int kPartCount = 6;

// Name in a template text ("client") and label in the operator's words ("Client").
std::string_view part_name(Part part);
std::string_view part_label(Part part);

// How the date part prints the shoot date (held as "YYYY-MM-DD").
struct DateStyle {
  enum Value : std::uint8_t { YearMonthDay = 0, Compact = 1, ShortYear = 2, DayFirst = 3 };
  Value value = YearMonthDay;

  // The date in this style; a text not of the form YYYY-MM-DD comes back unchanged.
  std::string write(std::string_view date) const;
  friend bool operator==(const DateStyle&, const DateStyle&) = default;
};

// The six texts a template renders, in part order.
struct LayoutValues {
  std::string client, project, date, camera, card, label;
  const std::string& of(Part part) const;
};

// Literal text (never holding "{" or "}") or one part.
struct Piece {
  bool is_part = false;
  Part part = Part::Client;
  std::string text;

  static Piece literal(std::string t) { return Piece{false, Part::Client, std::move(t)}; }
  static Piece of_part(Part p) { return Piece{true, p, {}}; }
  friend bool operator==(const Piece&, const Piece&) = default;
};

using Level = std::vector<Piece>;

class LayoutTemplate {
 public:
  // The built-in preset.
  LayoutTemplate();

  // Parses and validates a template text; empty or blank text gives the
  // preset. Fails (invalid input) with a sentence for the operator.
  static velk::Result<LayoutTemplate> parse(std::string_view text);

  // First rule broken: a part used twice, or literal text with a separator,
  // "..", an invalid character, or more than 80 bytes.
  velk::Status validate() const;

  // The template printed back in normal form ("{date}" for the default style).
  std::string pattern() const;
  // The levels in the operator's words, joined with " / ".
  std::string describe() const;

  // Every level rendered and cleaned, empty ones left out.
  std::vector<std::string> render_levels(const LayoutValues& values) const;
  // The same levels as a relative path.
  std::filesystem::path render(const LayoutValues& values) const;
  // The leading levels before the first one holding a camera, card or label part.
  std::vector<std::string> render_session_levels(const LayoutValues& values) const;

  const std::vector<Level>& levels() const { return levels_; }
  DateStyle date_style() const { return date_style_; }

  friend bool operator==(const LayoutTemplate&, const LayoutTemplate&) = default;

 private:
  LayoutTemplate(std::vector<Level> levels, DateStyle style) : levels_(std::move(levels)), date_style_(style) {}

  std::vector<Level> levels_;
  DateStyle date_style_;
};

// One level's raw text: part values trimmed, the date in the given style, a
// blank part dropping the literal text before it (or, as the level's first
// part, the literal text after it).
std::string render_level(const Level& level, const LayoutValues& values, DateStyle style);

// A raw level made safe as one folder name: control characters and
// * / : < > ? \ | " become "-", trailing dots and blanks and leading dots go,
// white space is trimmed.
std::string clean_level(std::string_view raw);

}  // namespace offload_core::layout
