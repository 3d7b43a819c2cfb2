// Checks on destination folder paths, by their text alone (the disk is never
// consulted), so that footage lands only in the folder the operator sees.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace offload_core::dest {

// Refuses (invalid input) a path with a ".." component, then one with a "."
// component, each with a sentence for the operator. Empty components, a
// verbatim prefix ("\\?\") and a drive letter never fail.
velk::Status check_root(const std::filesystem::path& root);

// The path with "." components dropped and ".." resolved against the
// component before it, by text alone. A ".." at the root is dropped; a
// leading ".." of a relative path stays.
std::filesystem::path lexical_normalise(const std::filesystem::path& path);

// True when path lies strictly inside root once both are normalised;
// false for the same folder and for anywhere else.
bool inside_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace offload_core::dest
