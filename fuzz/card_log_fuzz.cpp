// libFuzzer target for the readers of the card offload log: the copy a card
// carries (".velk-offload-log", read with today's date as the latest believed)
// and the program's own copy in the data folder (read without that limit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/card_log/card_log_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace offload_app::card_log;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Log on_card, own;
  parse_into(text, on_card, "2026-02-01");
  parse_into(text, own, std::nullopt);
  // The date limit only ever leaves entries out.
  for (const auto& [path, entry] : on_card) {
    if (!own.contains(path) || entry.date > "2026-02-01") __builtin_trap();
  }
  // What is written reads back the same: paths and labels are escaped, so no
  // line break or TAB in them can cut or add a line.
  Log again;
  parse_into(log_text(own), again, std::nullopt);
  if (again != own) __builtin_trap();
  return 0;
}
