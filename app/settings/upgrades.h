// Upgrades of what older versions wrote, applied on every load (never saved
// by the load itself; they reach the file with the next save).
#pragma once

#include "app/settings/settings_record.h"

namespace offload_app::settings {

// In this order: an empty queue_mode becomes "join" or "wait" from auto_queue;
// card_contents "clips" (any ASCII case) becomes "media"; the single legacy
// custom layout moves into custom_layouts (unless a layout of that name, ASCII
// case ignored, is there already) and a layout_preset of exactly "custom"
// becomes "custom:" and its name. Defaults pass through unchanged.
void apply_upgrades(Settings& settings);

}  // namespace offload_app::settings
