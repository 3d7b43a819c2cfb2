// Offloads whole cards with offload_card_inner to two destinations, and the
// same cards with a pipeline of standard tools (cp -r to both destinations
// in parallel, sync, drop the page cache, xxh128sum of the card and of both
// copies in parallel), alternating the two, and prints per card the median
// wall time, MB/s and files/s of each, the median ratio engine/tools, the
// run's peak memory and the number of threads the run created.
//
//   card_offload_bench [--dir D] [--runs 3] [--clips 24] [--clip-mib 64]
//                      [--stills 400] [--photos 3000] [--photo-kib 256]
//
// A clip card holds the clips with an XML sidecar each and the stills; a
// photo card only photos. D must lie on the disk to be measured (default:
// ./velk-card-bench); it is emptied at the end. Run as root so the page
// cache can be dropped.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
}  // namespace

// Counts every thread the process starts (std::thread goes through here too).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
  g_threads_created.fetch_add(1, std::memory_order_relaxed);
  return real(thread, attr, start, arg);
}

namespace {

std::uint64_t make_photos(const fs::path& card, int photos, std::size_t photo_bytes, std::uint64_t seed) {
  for (int i = 1; i <= photos; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "DCIM/%03dMSDCF/DSC%05d.JPG", 100 + (i - 1) / 999, i);
    write_random(card / rel, photo_bytes, seed);
  }
  return static_cast<std::uint64_t>(photos) * photo_bytes;
}

// A camera-like clip card: clips with an XML sidecar each, the card's index
// file, and stills.
std::uint64_t make_clip_card(const fs::path& card, int clips, std::size_t clip_bytes, int stills,
                             std::size_t still_bytes) {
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
  return total + 16 + make_photos(card, stills, still_bytes, x);
}

double mb(std::uint64_t b) { return static_cast<double>(b) / 1e6; }

int shell(const std::string& script) { return std::system(("bash -c '" + script + "' >/dev/null").c_str()); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double run_peer(const fs::path& card, const fs::path& d1, const fs::path& d2) {
  const std::string c = card.string(), a = d1.string(), b = d2.string();
  const auto hash_tree = [](const std::string& dir) {
    return "(find " + dir + " -type f -print0 | xargs -0 xxh128sum >/dev/null)";
  };
  const auto t0 = std::chrono::steady_clock::now();
  if (shell("mkdir -p " + a + " " + b + "; cp -r " + c + " " + a + "/ & cp -r " + c +
            " " + b + "/ & wait; sync; echo 3 > /proc/sys/vm/drop_caches; " + hash_tree(c) + " & " +
            hash_tree(a) + " & " + hash_tree(b) + " & wait") != 0)
    std::fprintf(stderr, "peer pipeline failed\n");
  return seconds_since(t0);
}

struct EngineRun {
  double seconds = 0;
  double peak_mib = 0;
  std::uint64_t threads = 0;
  bool ok = false;
};

EngineRun run_engine(const fs::path& card, const fs::path& root) {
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
  EngineRun r;
  const std::uint64_t threads_before = g_threads_created.load();
  const auto t0 = std::chrono::steady_clock::now();
  auto report = offload_core::card::offload_card_inner(card, {e1, e2}, layout, nullptr, stop, gate, {});
  r.seconds = seconds_since(t0);
  r.threads = g_threads_created.load() - threads_before;
  r.peak_mib = static_cast<double>(peak_rss_kib()) / 1024.0;
  r.ok = report.ok() && report->safety == 1;
  if (!report) std::printf("  engine failed: %s\n", report.error().message.c_str());
  else if (!r.ok) std::printf("  engine rated the card %u, not amber\n", report->safety);
  return r;
}

void run_card(const fs::path& root, const char* label, int runs, std::uint64_t files,
              const std::function<std::uint64_t(const fs::path&)>& make) {
  fs::remove_all(root);
  const fs::path card = root / "card";
  const std::uint64_t total = make(card);
  std::printf("%s: %llu files, %.1f MB, %d alternating runs\n", label, static_cast<unsigned long long>(files),
              mb(total), runs);
  std::vector<double> engine, peer, ratio;
  double peak = 0;
  std::uint64_t threads = 0;
  // Each side starts with no copies of an earlier run (removing them is
  // not timed) and nothing of the card in memory.
  const auto fresh_start = [&root] {
    for (const char* copies : {"engine-a", "engine-b", "peer-a", "peer-b"}) fs::remove_all(root / copies);
    return drop_caches();
  };
  for (int i = 0; i < runs; ++i) {
    if (!fresh_start()) std::printf("  (page cache could not be dropped: figures include cached card reads)\n");
    const EngineRun e = run_engine(card, root);
    fresh_start();
    const double p = run_peer(card, root / "peer-a", root / "peer-b");
    std::printf("  run %d: engine %.2f s, tools %.2f s, ratio %.3f\n", i + 1, e.seconds, p, e.seconds / p);
    engine.push_back(e.seconds);
    peer.push_back(p);
    ratio.push_back(e.seconds / p);
    peak = std::max(peak, e.peak_mib);
    threads = std::max(threads, e.threads);
  }
  const double em = median(engine), pm = median(peer);
  std::printf("  engine %.2f s, %.0f MB/s, %.0f files/s, peak memory %.1f MiB, %llu threads created\n", em,
              mb(total) / em, static_cast<double>(files) / em, peak, static_cast<unsigned long long>(threads));
  std::printf("  tools  %.2f s, %.0f MB/s, %.0f files/s\n", pm, mb(total) / pm, static_cast<double>(files) / pm);
  std::printf("  ratio engine/tools (median) %.3f\n\n", median(ratio));
  std::fflush(stdout);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "velk-card-bench";
  int runs = 3, clips = 24, stills = 400, photos = 3000;
  std::size_t clip_mib = 64, photo_kib = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir") dir = v;
    else if (k == "--runs") runs = std::stoi(v);
    else if (k == "--clips") clips = std::stoi(v);
    else if (k == "--clip-mib") clip_mib = std::stoul(v);
    else if (k == "--stills") stills = std::stoi(v);
    else if (k == "--photos") photos = std::stoi(v);
    else if (k == "--photo-kib") photo_kib = std::stoul(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (clips > 0)
    run_card(dir / "clips", "clip card", runs, static_cast<std::uint64_t>(clips) * 2 + 1 + stills,
             [&](const fs::path& card) { return make_clip_card(card, clips, clip_mib << 20, stills, photo_kib << 10); });
  if (photos > 0)
    run_card(dir / "photos", "photo card", runs, static_cast<std::uint64_t>(photos),
             [&](const fs::path& card) { return make_photos(card, photos, photo_kib << 10, 0x2545F4914F6CDD1Dull); });
  fs::remove_all(dir);
  return 0;
}
