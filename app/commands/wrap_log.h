// The wrap log: "wrap.log" in the data folder, one line per step of every
// wrap and unwrap ("<UNIX seconds> <message>"), so that what happened to a
// card can be told afterwards.
#pragma once

#include <string>

namespace torvel_offload {

// Appends one line, the message written with velk::to_record_field (a line
// break or control character in a path stays on its line). Creates the data
// folder when needed; every failure is ignored (no data folder, no room, no
// rights).
void wrap_log(const std::string& message);

}  // namespace torvel_offload
