// Copies a card-like file set to two destinations with the engine, and the
// same data with a pipeline of standard tools (cp to both in parallel, sync,
// xxh128sum of the source, O_DIRECT read-back hash of each copy), and prints
// wall times, their ratio, throughput, bytes read and written per phase, and
// the engine's peak memory.
//
//   offload_bench [--dir D] [--large-count 8] [--large-mib 256]
//                 [--small-count 2000] [--small-kib 256]
//
// D must lie on the disk to be measured (default: ./velk-bench); it is
// emptied at the end. Run as root so the page cache can be dropped between
// pipelines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/offload/offload_file.h"

namespace fs = std::filesystem;
using offload_core::offload::offload_file_controlled;

namespace {

using velk::bench::drop_caches;
using velk::bench::peak_rss_kib;
using velk::bench::reset_peak_rss;

// Running totals since the process began; callers take two readings and use the difference.
struct IoCount {
  std::uint64_t read = 0, written = 0;
};

// Bytes this process (and its finished children, which Linux adds in when
// they are reaped) fetched from and sent to storage.
IoCount io_now() {
  IoCount c;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t v;
  // The extraction splits at white space, so each key keeps its colon, which the comparisons below
  // rely on. If the file cannot be read, both counts stay 0.
  while (io >> key >> v) {
    if (key == "read_bytes:") c.read = v;
    if (key == "write_bytes:") c.written = v;
  }
  return c;
}



void make_files(const fs::path& dir, int count, std::size_t size) {
  fs::create_directories(dir);
  // The fixed seed gives the same bytes on every run, and the state carried from file to file
  // makes the files differ from each other.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C%04d.MXF", i);
    velk::bench::write_random(dir / name, size, x);
  }
}

// Decimal megabytes, whereas the options count in MiB: a 256 MiB file shows as 268.4 MB.
double mb(std::uint64_t b) { return static_cast<double>(b) / 1e6; }

struct Phase {
  double secs = 0;
  IoCount io;
};

void print_phases(const char* who, const std::map<std::string, Phase>& phases) {
  // The map yields its phases in alphabetical order, not in the order they ran.
  for (auto& [name, p] : phases)
    std::printf("  %-6s %-18s %6.2f s  read %9.1f MB  written %9.1f MB\n", who, name.c_str(), p.secs,
                mb(p.io.read), mb(p.io.written));
}

// Copies each file to partial names in all destinations and renames the copies that verified. The
// engine's progress callback reports the phase it is in, and each change of phase closes a stretch
// of time and bytes that is added to the phase just left.
double run_engine(const fs::path& src, const std::vector<fs::path>& dests, std::uint64_t total) {
  for (auto& d : dests) fs::create_directories(d);
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(src)) files.push_back(e.path());
  std::atomic<bool> stop{false};
  offload_core::offload::PauseGate gate;
  std::map<std::string, Phase> phases;
  // Indexed by the phase number the callback receives, so the order must match the engine's
  // numbering.
  const char* names[] = {"copying", "verifying", "checking", "paused"};
  int current = 0;
  IoCount mark = io_now();
  auto mark_time = std::chrono::steady_clock::now();
  // Charges everything since the last mark to the current phase, then moves the mark. With the
  // mark at 10 s and a switch at 12.5 s, the phase left gains 2.5 s. The sums add up because
  // phases recur with every file.
  auto switch_phase = [&](int next) {
    IoCount now = io_now();
    auto now_time = std::chrono::steady_clock::now();
    phases[names[current]].io.read += now.read - mark.read;
    phases[names[current]].io.written += now.written - mark.written;
    phases[names[current]].secs += std::chrono::duration<double>(now_time - mark_time).count();
    mark = now;
    mark_time = now_time;
    current = next;
  };
  // Done after the test files were written, so the peak of making them does not count as the
  // engine's.
  reset_peak_rss();
  auto t0 = std::chrono::steady_clock::now();
  // Starts the first phase at the same instant as the total, so the phase times add up to the
  // whole run.
  mark_time = t0;
  int failures = 0;
  for (auto& f : files) {
    std::vector<fs::path> partial;
    for (auto& d : dests) partial.push_back(d / (f.filename().string() + ".velk-partial"));
    auto report = offload_file_controlled(
        f, partial,
        [&](std::uint8_t phase, std::uint64_t n) {
          if (phase == current) return;
          // Must come before the correction below: coming from copying, the switch has just
          // charged the first n bytes of the read-back to copying, and the correction moves them
          // to verifying.
          switch_phase(phase);
          // A read-back's first report comes after its first read.
          if (phase == 1) phases[names[0]].io.read -= n, phases[names[1]].io.read += n;
        },
        stop, gate);
    // Returns to copying between files; otherwise the renames and the start of the next file would
    // count towards the phase the last file ended in.
    if (current != 0) switch_phase(0);
    // A file that fails as a whole counts once, whatever the number of destinations, and none of
    // its partial files is renamed.
    if (!report) {
      std::fprintf(stderr, "%s: %s\n", f.c_str(), report.error().text().c_str());
      ++failures;
      continue;
    }
    for (std::size_t i = 0; i < partial.size(); ++i) {
      // Each destination is judged alone: one copy can get its final name while the other counts
      // as a failure.
      if (report->destinations[i].verified)
        fs::rename(partial[i], dests[i] / f.filename());
      else
        ++failures, std::fprintf(stderr, "%s: %s\n", partial[i].c_str(),
                                 report->destinations[i].error.value_or("").c_str());
    }
  }
  // Closes the last open stretch, which would otherwise be missing from the phases.
  switch_phase(0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  engine %.2f s, %.0f MB/s of card data, peak memory %.1f MiB, %d failures\n", secs,
              mb(total) / secs, static_cast<double>(peak_rss_kib()) / 1024.0, failures);
  print_phases("engine", phases);
  return secs;
}

// The script is placed between single quotes, so it must not contain one. Only standard output is
// discarded; the tools' error messages stay visible.
int shell(const std::string& script) { return std::system(("bash -c '" + script + "' >/dev/null").c_str()); }

// Needs at least two destinations and uses the first two. The steps run one after another, each
// timed on its own.
double run_peer(const fs::path& src, const std::vector<fs::path>& dests, std::uint64_t total) {
  std::map<std::string, Phase> phases;
  auto timed = [&](const std::string& name, const std::string& script) {
    IoCount a = io_now();
    auto t = std::chrono::steady_clock::now();
    // std::system returns once the shell has ended, so the second reading can include what its
    // commands read and wrote. A failed step is reported, and the later ones still run.
    if (shell(script) != 0) std::fprintf(stderr, "peer step failed: %s\n", name.c_str());
    Phase& p = phases[name];
    p.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    IoCount b = io_now();
    p.io.read = b.read - a.read;
    p.io.written = b.written - a.written;
  };
  const std::string s = src.string(), d1 = dests[0].string(), d2 = dests[1].string();
  auto t0 = std::chrono::steady_clock::now();
  // The leading digits make the map list the steps in the order they ran.
  timed("1 cp (parallel)", "mkdir -p " + d1 + " " + d2 + "; cp " + s + "/* " + d1 + "/ & cp " + s + "/* " + d2 +
                               "/ & wait");
  // cp can return while its data is still only in memory, so the wait for the disk is measured as
  // a step.
  timed("2 sync", "sync " + d1 + "/* " + d2 + "/*");
  timed("3 xxh128sum src", "xxh128sum " + s + "/*");
  // The direct flag reads past the page cache, so the hash covers what the disk returns. The
  // copies are read one at a time.
  timed("4 dd direct hash", "for f in " + d1 + "/* " + d2 +
                                "/*; do dd if=$f iflag=direct bs=8M status=none | xxh128sum; done");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  peer   %.2f s, %.0f MB/s of card data\n", secs, mb(total) / secs);
  for (auto& [name, p] : phases)
    std::printf("  peer   %-18s %6.2f s  read %9.1f MB  written %9.1f MB\n", name.c_str(), p.secs,
                mb(p.io.read), mb(p.io.written));
  return secs;
}

// Runs engine and tools on the same files and prints the ratio of their times; below 1 the engine
// was faster. The root is cleared first, so leftovers of an interrupted run cannot mix with the
// new files.
void run_set(const fs::path& root, const char* label, int count, std::size_t size) {
  fs::path src = root / "card", e1 = root / "engine-a", e2 = root / "engine-b", p1 = root / "peer-a",
           p2 = root / "peer-b";
  fs::remove_all(root);
  make_files(src, count, size);
  // With the defaults, 8 files of 268435456 bytes make 2147483648, shown as 2147.5 MB.
  const std::uint64_t total = static_cast<std::uint64_t>(count) * size;
  std::printf("%s: %d files of %zu bytes (%.1f MB)\n", label, count, size, mb(total));
  bool dropped = drop_caches();
  if (!dropped) std::printf("  (page cache could not be dropped: figures include cached source reads)\n");
  double engine = run_engine(src, {e1, e2}, total);
  // The engine's run has left card data in memory, which would spare the tools their reads from
  // disk.
  drop_caches();
  double peer = run_peer(src, {p1, p2}, total);
  std::printf("  ratio engine/peer %.3f\n\n", engine / peer);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "velk-bench";
  int large_count = 8, small_count = 2000;
  std::size_t large_mib = 256, small_kib = 256;
  // Options come in pairs of name and value; a last one without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir") dir = v;
    else if (k == "--large-count") large_count = std::stoi(v);
    else if (k == "--large-mib") large_mib = std::stoul(v);
    else if (k == "--small-count") small_count = std::stoi(v);
    else if (k == "--small-kib") small_kib = std::stoul(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  // A count of 0 leaves the set out. The shifts turn MiB and KiB into bytes.
  if (large_count > 0) run_set(dir / "large", "large files", large_count, large_mib << 20);
  if (small_count > 0) run_set(dir / "small", "small files", small_count, small_kib << 10);
  // Removes the whole directory, including anything it held before the run, so --dir must name one
  // that can be lost.
  fs::remove_all(dir);
  return 0;
}
