// Finding a camera's make and model in raw bytes: clean-text rules and the
// signature-word scan used for containers without structured metadata
// (MXF, MTS, R3D, BRAW...) and as the last resort for ISO media files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/exif/clean_text.h"
#include "engine/exif/make_model.h"

namespace offload_core::media {

using exif::MakeModel;

// Fills each absent field of into from other; present fields stay, so the
// first value found for a field wins.
void merge(MakeModel& into, const MakeModel& other);

// Every make and model text of a box goes through the clean-text rule the
// EXIF reader uses too.
using exif::printable;

// The value after the first occurrence of key (which ends with a double
// quote) up to the next double quote, clean and at most 64 bytes.
std::optional<std::string> attr_value(std::string_view bytes, std::string_view key);

// The first non-empty trimmed run of printable ASCII (at most 40 bytes,
// ending at a quote, "<", a line end or any other byte) after an occurrence
// of marker.
std::optional<std::string> run_after(std::string_view bytes, std::string_view marker);

// The ordered signature-word checks over the bytes as they stand and over
// their two-byte big-endian reading. Empty when nothing matches.
MakeModel scan_text(std::string_view bytes);

}  // namespace offload_core::media
