/*
 * Rewrites settings stored in older forms into the current ones, in memory and in place. The three
 * steps work on separate fields, and each replaces or clears the value that triggers it, so a
 * second pass changes nothing.
 */
#include "app/settings/upgrades.h"

#include <algorithm>

#include "common/white_space.h"
#include "common/text.h"

namespace offload_app::settings {
namespace {

void upgrade_queue_mode(Settings& s) {
  if (s.queue_mode.empty()) s.queue_mode = s.auto_queue ? "join" : "wait";
}

void upgrade_card_contents(Settings& s) {
  if (velk::ascii_iequals(s.card_contents, "clips")) s.card_contents = "media";
}

void upgrade_single_custom_layout(Settings& s) {
  // A blank pattern means there is no layout to move, so the name and the preset stay as they are.
  std::string pattern(velk::trim_white_space(s.custom_layout_pattern));
  if (pattern.empty()) return;
  std::string name(velk::trim_white_space(s.custom_layout_name));
  if (name.empty()) name = "Custom";
  bool listed = std::any_of(s.custom_layouts.begin(), s.custom_layouts.end(),
                            [&](const CustomLayout& l) { return velk::ascii_iequals(l.name, name); });
  if (!listed) s.custom_layouts.push_back(CustomLayout{name, pattern});
  // With a blank name, a preset of "custom" becomes "custom:Custom".
  if (s.layout_preset == "custom") s.layout_preset = "custom:" + name;
  s.custom_layout_name.clear();
  s.custom_layout_pattern.clear();
}

}  // namespace

void apply_upgrades(Settings& settings) {
  upgrade_queue_mode(settings);
  upgrade_card_contents(settings);
  upgrade_single_custom_layout(settings);
}

}  // namespace offload_app::settings
