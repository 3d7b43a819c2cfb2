/*
 * Turns a typed folder layout such as "{client}/{date}_{card}" into folder names for one set of
 * values. parse cuts the text into levels, each a row of literal texts and parts, and hands out a
 * template only after validate accepts it. Rendering then takes each level through render_level,
 * which joins the values and drops the separators of blank ones, and clean_level, which makes the
 * result usable as one folder name. The date style is kept once for the whole template, beside the
 * levels. pattern and describe write the levels back as text.
 */
#include "engine/layout/layout_template.h"

#include <array>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::layout {
namespace {

// Both arrays are indexed by a Part's number, so their order must follow the enumerators. These
// names are compared with lower-cased input and must stay in lower case.
constexpr std::array<std::string_view, kPartCount> kNames = {"client", "project", "date", "camera", "card", "label"};
constexpr std::array<std::string_view, kPartCount> kLabels = {"Client", "Project", "Shoot date",
                                                              "Camera", "Card",    "A/B label"};

velk::Error refusal(std::string sentence) { return velk::Error::invalid_input(std::move(sentence)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }


// Parses one level text into pieces; sets *style when a date format is given.
velk::Result<Level> parse_level(std::string_view level_text, DateStyle* style) {
  Level level;
  std::string literal;
  std::size_t i = 0;
  while (i < level_text.size()) {
    const char c = level_text[i];
    if (c == '}') return refusal("stray '}' in '" + std::string(level_text) + "'");
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const std::size_t close = level_text.find('}', i + 1);
    if (close == std::string_view::npos) return refusal("unclosed '{' in '" + std::string(level_text) + "'");
    // The text gathered so far goes in before the part, which keeps the pieces in typed order. The
    // clear is needed because a moved-from string has no specified content.
    if (!literal.empty()) level.push_back(Piece::literal(std::move(literal)));
    literal.clear();
    const std::string_view typed = level_text.substr(i + 1, close - i - 1);
    const std::string inner = velk::ascii_lower(velk::trim_white_space(typed));
    i = close + 1;

    // A bare "{date}" has four characters, fails the size test and is found by name below, leaving
    // the style as it was. "{ Date:YYMMDD }" arrives here as "date:yymmdd" and sets ShortYear. The
    // style is shared by all levels, which works because validate refuses a second date.
    if (inner.size() > 4 && inner.starts_with("date") && inner[4] == ':') {
      const std::string_view format = std::string_view(inner).substr(5);
      if (format.empty() || format == "yyyy-mm-dd") style->value = DateStyle::YearMonthDay;
      else if (format == "yyyymmdd") style->value = DateStyle::Compact;
      else if (format == "yymmdd") style->value = DateStyle::ShortYear;
      else if (format == "ddmmyyyy") style->value = DateStyle::DayFirst;
      else return refusal("'{" + std::string(typed) + "}' is not a date format Velk knows");
      level.push_back(Piece::of_part(Part::Date));
      continue;
    }
    bool known = false;
    for (int p = 0; p < kPartCount; ++p) {
      if (inner == kNames[static_cast<std::size_t>(p)]) {
        level.push_back(Piece::of_part(static_cast<Part>(p)));
        known = true;
        break;
      }
    }
    if (!known) return refusal("'{" + std::string(typed) + "}' is not a part Velk knows");
  }
  if (!literal.empty()) level.push_back(Piece::literal(std::move(literal)));
  return level;
}

bool holds_camera_card_or_label(const Level& level) {
  for (const auto& piece : level) {
    if (piece.is_part && (piece.part == Part::Camera || piece.part == Part::Card || piece.part == Part::Label)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view part_name(Part part) { return kNames[static_cast<std::size_t>(part)]; }
std::string_view part_label(Part part) { return kLabels[static_cast<std::size_t>(part)]; }

std::string DateStyle::write(std::string_view date) const {
  // Only the shape is tested, not the calendar, so "2024-13-45" passes. The length comes first
  // because the indexes after it need ten characters. Text of another shape is returned as typed.
  const bool iso_shape = date.size() == 10 && date[4] == '-' && date[7] == '-' && is_ascii_digit(date[0]) &&
                         is_ascii_digit(date[1]) && is_ascii_digit(date[2]) && is_ascii_digit(date[3]) &&
                         is_ascii_digit(date[5]) && is_ascii_digit(date[6]) && is_ascii_digit(date[8]) &&
                         is_ascii_digit(date[9]);
  if (!iso_shape) return std::string(date);
  const std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
  // "2024-03-09" becomes "20240309" as Compact, "240309" as ShortYear and "09032024" as DayFirst.
  switch (value) {
    case YearMonthDay: return std::string(date);
    case Compact: return std::string(year) + std::string(month) + std::string(day);
    case ShortYear: return std::string(year.substr(2)) + std::string(month) + std::string(day);
    case DayFirst: return std::string(day) + std::string(month) + std::string(year);
  }
  return std::string(date);
}

const std::string& LayoutValues::of(Part part) const {
  switch (part) {
    case Part::Client: return client;
    case Part::Project: return project;
    case Part::Date: return date;
    case Part::Camera: return camera;
    case Part::Card: return card;
    case Part::Label: return label;
  }
  return client;
}

LayoutTemplate::LayoutTemplate() : LayoutTemplate(parse(kPresetLayout).value()) {}

velk::Result<LayoutTemplate> LayoutTemplate::parse(std::string_view text) {
  const std::string_view trimmed = velk::trim_white_space(text);
  // kPresetLayout must itself hold more than white space, or this call would repeat without end.
  if (trimmed.empty()) return parse(kPresetLayout);

  std::vector<Level> levels;
  DateStyle style;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    // The split comes before braces are looked at, so a slash inside a part breaks it:
    // "{date:yyyy/mm}" fails as an unclosed '{'. Blank levels are skipped, so "{client}//{card}/"
    // gives two levels and "//" gives none and is refused below.
    const std::size_t sep = trimmed.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? trimmed.size() : sep;
    const std::string_view level_text = trimmed.substr(start, end - start);
    if (!velk::is_blank(level_text)) {
      auto level = parse_level(level_text, &style);
      if (!level) return level.error();
      levels.push_back(std::move(*level));
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (levels.empty()) return refusal("the layout has no folder levels");
  LayoutTemplate parsed(std::move(levels), style);
  if (auto st = parsed.validate(); !st) return st.error();
  return parsed;
}

velk::Status LayoutTemplate::validate() const {
  std::array<int, kPartCount> uses{};
  for (const auto& level : levels_) {
    for (const auto& piece : level) {
      if (piece.is_part) ++uses[static_cast<std::size_t>(piece.part)];
    }
  }
  for (int p = 0; p < kPartCount; ++p) {
    if (uses[static_cast<std::size_t>(p)] > 1) {
      return refusal("the " + std::string(kLabels[static_cast<std::size_t>(p)]) + " part is used more than once");
    }
  }
  for (const auto& level : levels_) {
    for (const auto& piece : level) {
      if (piece.is_part || piece.text.empty()) continue;
      const std::string& t = piece.text;
      // parse has already split at both slashes, so of these three only ':' can still arrive in
      // its literal text.
      if (t.find_first_of("/\\:") != std::string::npos) {
        return refusal("text in the layout must not contain / \\ or : ('" + t + "')");
      }
      if (t.find("..") != std::string::npos) return refusal("text in the layout must not contain '..' ('" + t + "')");
      if (velk::has_control_character(t) || t.find_first_of("<>|?*\"") != std::string::npos) {
        return refusal("text in the layout contains an invalid character ('" + t + "')");
      }
      // The limit is in bytes and applies to each stretch of text between parts, not to the whole
      // level.
      if (t.size() > 80) return refusal("text in the layout is too long");
    }
  }
  return {};
}

std::string LayoutTemplate::pattern() const {
  std::string out;
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    if (l > 0) out += '/';
    for (const auto& piece : levels_[l]) {
      if (!piece.is_part) {
        out += piece.text;
      } else if (piece.part == Part::Date) {
        // Indexed by the style's number: the entries must keep the order of the DateStyle values,
        // and a new style needs its own entry here.
        static constexpr std::array<std::string_view, 4> kDateParts = {"{date}", "{date:yyyymmdd}", "{date:yymmdd}",
                                                                       "{date:ddmmyyyy}"};
        out += kDateParts[date_style_.value];
      } else {
        out += '{';
        out += part_name(piece.part);
        out += '}';
      }
    }
  }
  return out;
}

std::string LayoutTemplate::describe() const {
  std::string out;
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    if (l > 0) out += " / ";
    for (const auto& piece : levels_[l]) out += piece.is_part ? std::string(part_label(piece.part)) : piece.text;
  }
  return out;
}

std::vector<std::string> LayoutTemplate::render_levels(const LayoutValues& values) const {
  std::vector<std::string> out;
  for (const auto& level : levels_) {
    std::string folder = clean_level(render_level(level, values, date_style_));
    // A level that comes out empty makes no folder, so the result can be shorter than the template
    // and later folders move up.
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::filesystem::path LayoutTemplate::render(const LayoutValues& values) const {
  std::filesystem::path out;
  // Appending an absolute path would replace everything before it; clean_level has turned each "/"
  // in a value into "-", so that cannot happen here.
  for (const auto& folder : render_levels(values)) out /= folder;
  return out;
}

std::vector<std::string> LayoutTemplate::render_session_levels(const LayoutValues& values) const {
  std::vector<std::string> out;
  for (const auto& level : levels_) {
    // Stops here instead of skipping the level, so the result is always the leading part of what
    // render_levels gives. "{client}/{card}/{project}" yields the client folder alone.
    if (holds_camera_card_or_label(level)) break;
    std::string folder = clean_level(render_level(level, values, date_style_));
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

// Joins one level's pieces so that a blank part takes one neighbouring separator with it. In
// "{date}_{camera}_{card}" a blank camera removes the "_" before it, leaving date, "_" and card.
// In "{client}_{project}" a blank client has no text before it, so it leaves a marker that
// swallows the "_" after it.
std::string render_level(const Level& level, const LayoutValues& values, DateStyle style) {
  // A segment is literal text, a part's value, or the marker a blank part
  // leaves so that the literal text right after it is dropped.
  struct Segment {
    enum Kind { Literal, Value, BlankMarker } kind;
    std::string text;
  };
  std::vector<Segment> segments;
  bool first_part = true;
  for (const auto& piece : level) {
    if (!piece.is_part) {
      if (!segments.empty() && segments.back().kind == Segment::BlankMarker) {
        segments.pop_back();
      } else {
        segments.push_back({Segment::Literal, piece.text});
      }
      continue;
    }
    const std::string_view value = velk::trim_white_space(values.of(piece.part));
    if (!value.empty()) {
      // Text before the level's first part is not treated as a separator: "Card {card}" with a
      // blank card keeps "Card ". Any later blank part removes the literal just before it, if
      // there is one.
      segments.push_back({Segment::Value, piece.part == Part::Date ? style.write(value) : std::string(value)});
    } else if (!first_part && !segments.empty() && segments.back().kind == Segment::Literal) {
      segments.pop_back();
    } else {
      segments.push_back({Segment::BlankMarker, {}});
    }
    first_part = false;
  }
  std::string raw;
  for (const auto& s : segments) raw += s.text;
  return raw;
}

// Replacing reserved characters keeps a value inside one folder: "A/B" becomes "A-B". Dots and
// spaces at the end go together, so "Reel 1. ." becomes "Reel 1" and ".." becomes empty, which the
// callers leave out.
std::string clean_level(std::string_view raw) {
  std::string out(raw);
  for (char& c : out) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would pass for control
    // characters without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || std::string_view("*/:<>?\\|\"").find(c) != std::string_view::npos) c = '-';
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  const std::size_t dots = out.find_first_not_of('.');
  out.erase(0, dots == std::string::npos ? out.size() : dots);
  return std::string(velk::trim_white_space(out));
}

}  // namespace offload_core::layout
