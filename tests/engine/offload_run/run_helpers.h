// Shared set-up for the card offload run tests: a small card on the work
// disk, a layout, and a run with test options.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/card/layout_record.h"
#include "engine/card/offload_card.h"
#include "engine/offload/pause_gate.h"
#include "support/scratch.h"

namespace velk::test {

inline offload_core::card::Layout test_layout(std::string card = "A001", bool media_only = false) {
  offload_core::card::Layout l;
  l.client = "Acme";
  l.project = "Feature";
  l.date = "2024-05-06";
  l.camera = "Cam";
  l.card = std::move(card);
  l.label = "A";
  l.layout_template = offload_core::layout::LayoutTemplate::parse("").value();
  l.media_only = media_only;
  return l;
}

// The card folder the preset layout gives test_layout(card).
inline std::filesystem::path preset_card_folder(const std::string& card = "A001") {
  return std::filesystem::path("Acme") / "2024-05-06_Feature" / "Cam A" / card;
}

// A card of a few files: two clips with sidecars in folders, one photo.
inline void make_small_card(const std::filesystem::path& card) {
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", std::string(300000, 'a'));
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "<xml>one</xml>");
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", std::string(123457, 'b'));
  write_file(card / "DCIM/100MSDCF/DSC00001.JPG", std::string(5000, 'c'));
}

// True when one of the run's warnings holds `part`.
inline bool has_warning(const offload_core::card::CardReport& r, std::string_view part) {
  for (const auto& w : r.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

// Records every progress report of a run.
struct ProgressLog {
  std::mutex mutex;
  std::vector<offload_core::card::CardProgress> reports;
  offload_core::card::ProgressCallback callback() {
    return [this](const offload_core::card::CardProgress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
  }
};

struct RunRequest {
  std::filesystem::path card;
  std::vector<std::filesystem::path> destinations;
  offload_core::card::Layout layout = test_layout();
  std::set<std::string> skip;
  offload_core::card::OffloadRunOptions options = default_options();
  offload_core::offload::PauseGate gate;
  offload_core::card::ProgressCallback progress;

  // A fixed card serial keeps tests independent of the work disk's own.
  static offload_core::card::OffloadRunOptions default_options(std::uint64_t serial = 424242) {
    offload_core::card::OffloadRunOptions o;
    o.card_serial = [serial](const std::filesystem::path&) { return std::optional<std::uint64_t>(serial); };
    return o;
  }

  Result<offload_core::card::CardReport> run(const std::atomic<bool>& stop) const {
    return offload_core::card::offload_card_inner(card, destinations, layout, progress, stop, gate, skip, options);
  }
  Result<offload_core::card::CardReport> run() const {
    std::atomic<bool> stop{false};
    return run(stop);
  }
};

// Runs `req` in a child process and kills it (SIGKILL) at the moment the
// child writes a byte to the descriptor `arm` is given: `arm` sets the run
// up, in the child, to do so. False when the child ended without it.
inline bool run_killed_when(RunRequest req, const std::function<void(RunRequest&, int signal_fd)>& arm) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    arm(req, fds[1]);
    (void)req.run();
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  const bool signalled = ::read(fds[0], &c, 1) == 1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  return signalled;
}

}  // namespace velk::test
