// Model names in the small XML files professional cameras write beside their
// clips. The files are searched as text, not parsed as XML, and a file larger
// than kMaxClipXmlBytes counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace offload_core::camera {

// Clip metadata files are a few KiB; anything this large is not one.
inline constexpr std::uint64_t kMaxClipXmlBytes = 16u << 20;

// The modelName attribute of the first <Device tag of a Sony clip metadata
// file (MEDIAPRO.XML, *M01.XML), trimmed. Absent when the file cannot be
// read, is not UTF-8, is too large, or its first Device tag has no
// modelName="..." attribute.
std::optional<std::string> read_xml_device_model(const std::filesystem::path& file);

// The same rule over text already read.
std::optional<std::string> device_model_in_text(std::string_view text);

// The first ModelName element (prefix:ModelName too) of the XML files of a
// clip folder and of its direct sub-folders, in path order (Panasonic P2,
// Canon Cinema EOS). Absent when none yields a non-empty name.
std::optional<std::string> clip_xml_model(const std::filesystem::path& folder);

// The ModelName rule over text already read.
std::optional<std::string> model_name_in_text(std::string_view text);

}  // namespace offload_core::camera
