// The card offload run: set-up, file loop and closing stage in order.
#include "engine/card/offload_card.h"

#include "engine/card/run_state.h"
#include "engine/copy/chunk_pool.h"
#include "engine/verify/uncached_hash.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

// The copy and read-back buffers a run keeps for its next file are let go
// when it ends: a program that offloaded a card of clips would otherwise
// hold on to them (over 100 MiB) until its next card.
struct ReleaseIdleBuffers {
  ~ReleaseIdleBuffers() {
    copy::ChunkPool::shared()->release_idle();
    verify::release_idle_read_back_buffers();
  }
};

}  // namespace

velk::Result<CardReport> offload_card_inner(const fs::path& card_root, const std::vector<fs::path>& destinations,
                                            Layout layout, const ProgressCallback& progress,
                                            const std::atomic<bool>& stop, const offload::PauseGate& gate,
                                            const std::set<std::string>& skip, const OffloadRunOptions& options) {
  const ReleaseIdleBuffers release_at_end;
  auto run = set_up_run(card_root, destinations, std::move(layout), skip, options, stop);
  if (!run) return run.error();
  if (auto s = run_file_loop(*run, progress, stop, gate, options); !s) return s.error();
  return close_run(std::move(*run), progress, options);
}

velk::Result<CardReport> offload_card_inner(const fs::path& card_root, const std::vector<fs::path>& destinations,
                                            Layout layout, const ProgressCallback& progress,
                                            const std::atomic<bool>& stop, const offload::PauseGate& gate,
                                            const std::set<std::string>& skip) {
  return offload_card_inner(card_root, destinations, std::move(layout), progress, stop, gate, skip,
                            OffloadRunOptions{});
}

}  // namespace offload_core::card
