// libFuzzer target for the reader of the hash lists (manifest.mhl) that the
// archive re-check finds on a drive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/reverify/manifest_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace offload_core::reverify;
  const ManifestEntries read = parse_manifest(text);
  // A list is complete only when it is closed, and no name outgrows the text.
  if (read.complete && text.find("</hashlist>") == std::string_view::npos) __builtin_trap();
  for (const ManifestEntry& entry : read.entries)
    if (entry.name.size() > size) __builtin_trap();
  (void)unescape_name(text);
  (void)parse_hash_value(text);
  return 0;
}
