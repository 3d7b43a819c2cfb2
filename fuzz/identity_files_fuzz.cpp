// libFuzzer target for the readers of a card folder's identity files on a
// destination: ".card-id" (the card's serial) and ".session" (the naming
// values and the contents word of the run that made the folder).
#include <cstddef>
#include <cstdint>

#include "engine/card/card_identity.h"
#include "engine/card/earlier_sessions.h"
#include "fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace offload_core::card;
  const auto dest_root = velk::fuzz::scratch_folder() / "dest";
  const auto card_folder = dest_root / "Client" / "2026-01-02_Project" / "Cam" / "A001";
  velk::fuzz::put_file(proof_folder(card_folder) / kCardIdFileName, data, size);
  velk::fuzz::put_file(proof_folder(card_folder) / kSessionFileName, data, size);
  (void)read_card_id(card_folder);
  if (recorded_contents(card_folder).empty()) __builtin_trap();
  (void)session_from_folder(dest_root, card_folder);
  return 0;
}
