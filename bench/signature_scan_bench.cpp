// The camera signature scan over many 2 MiB pieces of random and of
// compressed bytes (what a card of clips without text headers is made of):
// how many pieces it names a camera in, and how fast it scans.
//
//   signature_scan_bench [RANDOM_MIB [COMPRESSED_MIB [SEED]]]   (defaults 4096 1024 1)
//
// Also counts the pieces that merely hold the letters of a short maker word,
// which a bare substring test would have taken for that maker.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "engine/media/text_scan.h"
#include "support/noise_pieces.h"

namespace {

constexpr std::size_t kPiece = 2u << 20;

void run(const char* kind, std::size_t mib, std::mt19937_64& rng, bool compressed) {
  std::map<std::string, int> named;
  int with_dji = 0, with_sony = 0;
  double scan_seconds = 0;
  const std::size_t pieces = mib / 2;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::string piece =
        compressed ? velk::test::compressed_piece(rng, kPiece) : velk::test::random_piece(rng, kPiece);
    const auto start = std::chrono::steady_clock::now();
    const auto got = offload_core::media::scan_text(piece);
    scan_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!got.empty()) ++named[got.make.value_or("-") + " | " + got.model.value_or("-")];
    with_dji += piece.find("DJI") != std::string::npos;
    with_sony += piece.find("Sony") != std::string::npos || piece.find("SONY") != std::string::npos;
  }
  std::printf("%s: %zu pieces of 2 MiB, scanned at %.0f MiB/s\n", kind, pieces, 2.0 * pieces / scan_seconds);
  std::printf("  holding the letters DJI: %d; Sony or SONY: %d\n", with_dji, with_sony);
  if (named.empty()) std::printf("  named a camera: none\n");
  for (const auto& [what, n] : named) std::printf("  named a camera: %d pieces %s\n", n, what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t random_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const std::size_t compressed_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  run("random", random_mib, rng, false);
  run("compressed", compressed_mib, rng, true);
  return 0;
}
