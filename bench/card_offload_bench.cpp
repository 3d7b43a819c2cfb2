// Offloads whole cards with offload_card_inner to two destinations, and the
// same cards with a pipeline of standard tools (cp -r to both in parallel,
// sync, xxh128sum of the card, O_DIRECT read-back hash of every copy), and
// prints wall time, MB/s, files/s, the ratio to the tools, the run's peak
// memory and the number of threads the run created.
//
//   card_offload_bench [--dir D] [--clips 200] [--clip-mib 16]
//                      [--photos 3000] [--photo-kib 256]
//
// D must lie on the disk to be measured (default: ./velk-card-bench); it is
// emptied at the end. Run as root so the page cache can be dropped first.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/card/offload_card.h"

namespace fs = std::filesystem;

namespace {

using velk::bench::drop_caches;
using velk::bench::peak_rss_kib;
using velk::bench::reset_peak_rss;
using velk::bench::write_random;
std::atomic<std::uint64_t> g_threads_created{0};
}

// Counts every thread the process starts (std::thread goes through here too).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
  g_threads_created.fetch_add(1, std::memory_order_relaxed);
  return real(thread, attr, start, arg);
}

namespace {




// A camera-like clip card: clips with an XML sidecar each, and the card's index files.
std::uint64_t make_clip_card(const fs::path& card, int clips, std::size_t clip_bytes) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull, total = 0;
  const fs::path clip_dir = card / "PRIVATE/M4ROOT/CLIP";
  for (int i = 1; i <= clips; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "C%04d", i);
    write_random(clip_dir / (std::string(stem) + ".MP4"), clip_bytes, x);
    const std::string xml = "<?xml version=\"1.0\"?><NonRealTimeMeta><Duration value=\"" + std::to_string(i) +
                            "\"/></NonRealTimeMeta>\n";
    std::ofstream(clip_dir / (std::string(stem) + "M01.XML")) << xml;
    total += clip_bytes + xml.size();
  }
  std::ofstream(card / "PRIVATE/M4ROOT/MEDIAPRO.XML") << "<MediaProfile/>\n";
  return total + 16;
}

std::uint64_t make_photo_card(const fs::path& card, int photos, std::size_t photo_bytes) {
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  for (int i = 1; i <= photos; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "DCIM/%03dMSDCF/DSC%05d.JPG", 100 + (i - 1) / 999, i);
    write_random(card / rel, photo_bytes, x);
  }
  return static_cast<std::uint64_t>(photos) * photo_bytes;
}

double mb(std::uint64_t b) { return static_cast<double>(b) / 1e6; }

int shell(const std::string& script) { return std::system(("bash -c '" + script + "' >/dev/null").c_str()); }

double run_peer(const fs::path& card, const fs::path& d1, const fs::path& d2) {
  const std::string c = card.string(), a = d1.string(), b = d2.string();
  const auto t0 = std::chrono::steady_clock::now();
  if (shell("mkdir -p " + a + " " + b + "; cp -r " + c + " " + a + "/ & cp -r " + c + " " + b + "/ & wait; sync; " +
            "find " + c + " -type f -print0 | xargs -0 xxh128sum; " + "find " + a + " " + b +
            " -type f -print0 | while IFS= read -r -d \"\" f; do dd if=\"$f\" iflag=direct bs=8M status=none | "
            "xxh128sum; done") != 0)
    std::fprintf(stderr, "peer pipeline failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_card(const fs::path& root, const char* label, bool clips, int count, std::size_t size) {
  fs::remove_all(root);
  const fs::path card = root / "card";
  const std::uint64_t total = clips ? make_clip_card(card, count, size) : make_photo_card(card, count, size);
  const std::uint64_t files = clips ? static_cast<std::uint64_t>(count) * 2 + 1 : static_cast<std::uint64_t>(count);
  std::printf("%s: %llu files, %.1f MB\n", label, static_cast<unsigned long long>(files), mb(total));
  if (!drop_caches()) std::printf("  (page cache could not be dropped: figures include cached card reads)\n");

  const fs::path e1 = root / "engine-a", e2 = root / "engine-b";
  fs::create_directories(e1);
  fs::create_directories(e2);
  offload_core::card::Layout layout;
  layout.date = "2024-05-06";
  layout.camera = "Cam";
  layout.card = "A001";
  layout.layout_template = offload_core::layout::LayoutTemplate::parse("{camera}/{card}").value();
  std::atomic<bool> stop{false};
  offload_core::offload::PauseGate gate;
  reset_peak_rss();
  const std::uint64_t threads_before = g_threads_created.load();
  const auto t0 = std::chrono::steady_clock::now();
  auto report = offload_core::card::offload_card_inner(card, {e1, e2}, layout, nullptr, stop, gate, {});
  const double engine = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t threads = g_threads_created.load() - threads_before;
  if (!report) {
    std::printf("  engine failed: %s\n", report.error().message.c_str());
  } else {
    std::printf("  engine %.2f s, %.0f MB/s, %.0f files/s, safety %u, peak memory %.1f MiB, %llu threads created\n",
                engine, mb(total) / engine, static_cast<double>(files) / engine, report->safety,
                static_cast<double>(peak_rss_kib()) / 1024.0, static_cast<unsigned long long>(threads));
  }
  drop_caches();
  const double peer = run_peer(card, root / "peer-a", root / "peer-b");
  std::printf("  peer   %.2f s, %.0f MB/s, %.0f files/s\n", peer, mb(total) / peer, static_cast<double>(files) / peer);
  std::printf("  ratio engine/peer %.3f\n\n", engine / peer);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "velk-card-bench";
  int clips = 200, photos = 3000;
  std::size_t clip_mib = 16, photo_kib = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir") dir = v;
    else if (k == "--clips") clips = std::stoi(v);
    else if (k == "--clip-mib") clip_mib = std::stoul(v);
    else if (k == "--photos") photos = std::stoi(v);
    else if (k == "--photo-kib") photo_kib = std::stoul(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (clips > 0) run_card(dir / "clips", "clip card", true, clips, clip_mib << 20);
  if (photos > 0) run_card(dir / "photos", "photo card", false, photos, photo_kib << 10);
  fs::remove_all(dir);
  return 0;
}
