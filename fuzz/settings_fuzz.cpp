// libFuzzer target for the reader of the settings file (settings.json) in the
// data folder, which another version or a hand edit may have written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings/settings_record.h"
#include "app/settings/upgrades.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace offload_app::settings;
  auto read = settings_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.ok()) return 0;
  apply_upgrades(*read);
  // Whatever was accepted is saved in a form that reads back the same.
  auto again = settings_from_json(settings_file_text(*read));
  if (!again.ok() || *again != *read) __builtin_trap();
  return 0;
}
