// The naming of one card offload: the operator's values, the folder layout
// that turns them into folders, the contents choice, and the rules every
// folder name must pass before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/layout/layout_template.h"

namespace offload_core::card {

struct Layout {
  std::string client;   // may be empty
  std::string project;  // may be empty
  std::string date;     // "YYYY-MM-DD"
  std::string camera;   // never empty once validated
  std::string card;     // never empty once validated
  std::string label;    // may be empty
  layout::LayoutTemplate layout_template;
  bool media_only = false;

  // The six values in part order, for the template.
  layout::LayoutValues values() const;
  // "media" or "full", as the session record stores the contents choice.
  std::string_view contents_word() const { return media_only ? "media" : "full"; }

  // The first broken rule as an invalid-input error: a naming value, the
  // date, the template, a rendered folder level, or no folder at all.
  velk::Status validate() const;
  // The card folder relative to a destination root (its last component is
  // the card folder's base name).
  std::filesystem::path rel_root() const;
  // The session folder relative to a destination root: the leading levels
  // before the first one naming the camera, card or label; may be empty.
  std::filesystem::path session_rel() const;
};

// One folder-name value against the naming rules; name is the word the
// sentence uses ("client", "project", "label", "camera", "card", "folder").
velk::Status check_segment(std::string_view name, std::string_view value);

// The run's naming rules for a preview of its folders: the same rules in the
// same order as Layout::validate, with its sentences, except that a value
// left empty is not refused (it renders as nothing). With every value given,
// it refuses exactly what a run with those values refuses.
velk::Status check_preview_names(const layout::LayoutTemplate& layout_template, const layout::LayoutValues& values);

// True for "YYYY-MM-DD" with month 1-12 and day 1-31 (not checked against the month).
bool is_iso_date(std::string_view text);

// Refuses (invalid input) a card folder path that would not lie strictly
// inside the destination root.
velk::Status ensure_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// True when the path's last component names a media file (video, photo, audio).
bool is_media(const std::filesystem::path& path);

}  // namespace offload_core::card
