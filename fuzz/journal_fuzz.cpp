// libFuzzer target for the reader of the offload journal
// (".offload-journal.tsv") found in a card folder on a destination.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "engine/journal/journal.h"
#include "fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace offload_core::journal;
  const auto file = velk::fuzz::scratch_folder() / "journal" / kJournalFileName;
  velk::fuzz::put_file(file, data, size);
  auto journal = Journal::load(file);
  if (!journal.ok()) __builtin_trap();  // a readable file always loads
  for (const auto& [name, entry] : journal->entries()) {
    if (journal->get(name) != entry) __builtin_trap();
    // A name loaded (escapes undone) is written back on one line, as it was.
    const std::string field = velk::to_record_field(name);
    if (field.find('\n') != std::string::npos || velk::from_record_field(field) != name) __builtin_trap();
  }
  (void)split_rel_mtime(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
