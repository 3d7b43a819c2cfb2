// Bodies of the page's folder-layout commands: the live preview of a layout
// (touches nothing on disk), the operator's saved layouts, the built-in
// layouts hidden from the picker, and the chosen layout.
#pragma once

#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "engine/layout/layout_template.h"

namespace torvel_offload {

// The six preview values, from an object (missing keys empty, others
// ignored) or an array of at most six texts in the order client, project,
// date, camera, card, label.
velk::Result<offload_core::layout::LayoutValues> decode_layout_fields(const Json& v);

// A saved layout's name as stored: white space trimmed from both ends, then
// cut to its first 24 characters (code points).
std::string stored_layout_name(std::string_view typed);

void add_layout_commands(CommandTable& table);

}  // namespace torvel_offload
