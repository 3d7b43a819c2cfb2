// Offloads whole cards with offload_card_inner to two destinations, and the
// same cards with a pipeline of standard tools (cp -r to both destinations
// in parallel, sync, drop the page cache, xxh128sum of the card and of both
// copies in parallel), alternating the two, and prints per card the median
// wall time, MB/s and files/s of each, the median ratio engine/tools, the
// peak memory of the engine's run, the number of threads it created, what
// each side asked of the disk (device flushes, read and write requests, and
// the time the disk had a request in hand), and the system calls per file of
// one more, untimed, engine run counted by strace.
//
//   card_offload_bench [--dir D] [--runs 5] [--clips 24] [--clip-mib 64]
//                      [--stills 400] [--photos 3000] [--photo-kib 256]
//                      [--strace 1]
//
// A clip card holds the clips with an XML sidecar each and the stills; a
// photo card only photos. The big card of small files:
//
//   card_offload_bench --photos 30000 --photo-kib 64 --clips 0
//
// Each engine run is a child process of its own, so its peak memory
// (ru_maxrss) holds none of the bench's buffers and the strace run counts
// only the engine's calls: every thread's, and those of the run's own thread
// (the one that runs the file loop). The disk figures are those of the disk
// holding D (/sys/block/<disk>/stat) from just before a side started to
// just after it ended: other work on that disk counts too. When both sides
// keep the disk busy about as long, the disk bounds the ratio, not the
// engine's own work. --strace 0 leaves the counted run out (strace must be on the
// PATH otherwise).
//
// D must lie on the disk to be measured (default: ./velk-card-bench); it is
// emptied at the end. Run as root so the page cache can be dropped.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/card/offload_card.h"

namespace fs = std::filesystem;

namespace {

using velk::bench::drop_caches;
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
  pid_t pid = 0;  // the engine's process, whose first thread runs the file loop
};

// What the engine's child process sends back through its pipe.
struct ChildReport {
  double seconds = 0;
  std::uint64_t threads = 0;
  bool ok = false;
};

ChildReport offload_here(const fs::path& card, const fs::path& root) {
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
  ChildReport r;
  const std::uint64_t threads_before = g_threads_created.load();
  const auto t0 = std::chrono::steady_clock::now();
  auto report = offload_core::card::offload_card_inner(card, {e1, e2}, layout, nullptr, stop, gate, {});
  r.seconds = seconds_since(t0);
  r.threads = g_threads_created.load() - threads_before;
  r.ok = report.ok() && report->safety == 1;
  if (!report) std::printf("  engine failed: %s\n", report.error().message.c_str());
  else if (!r.ok) std::printf("  engine rated the card %u, not amber\n", report->safety);
  std::fflush(stdout);
  return r;
}

bool traced(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

// Starts `strace -f` on `pid` and waits until it is attached; 0 when it
// could not be.
pid_t attach_strace(pid_t pid, const fs::path& out) {
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    const std::string p = std::to_string(pid), o = out.string();
    ::execlp("strace", "strace", "-f", "-qq", "-o", o.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (tracer < 0) return 0;
  for (int i = 0; i < 1000 && !traced(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (traced(pid)) return tracer;
  ::kill(tracer, SIGTERM);
  ::waitpid(tracer, nullptr, 0);
  return 0;
}

// Runs the engine on the card in a child process; with `strace_out`, under
// strace writing its counts there.
EngineRun run_engine(const fs::path& card, const fs::path& root, const fs::path* strace_out = nullptr) {
  int go[2], back[2];
  if (::pipe(go) != 0 || ::pipe(back) != 0) return {};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(back[0]);
    char start = 0;
    if (::read(go[0], &start, 1) != 1) ::_exit(1);
    const ChildReport r = offload_here(card, root);
    ::_exit(::write(back[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  ::close(go[0]);
  ::close(back[1]);
  EngineRun r;
  if (child < 0) return r;
  r.pid = child;
  const pid_t tracer = strace_out ? attach_strace(child, *strace_out) : 0;
  if (strace_out && tracer == 0) std::printf("  (strace could not be attached)\n");
  ChildReport report;
  const bool started = ::write(go[1], "g", 1) == 1;
  const bool reported = started && ::read(back[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(go[1]);
  ::close(back[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  if (tracer > 0) ::waitpid(tracer, nullptr, 0);
  if (!reported) return r;
  r.seconds = report.seconds;
  r.threads = report.threads;
  r.ok = report.ok;
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

// The stat file of the whole disk that holds `dir` (its partition's disk).
fs::path disk_stat_of(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};
  std::error_code ec;
  fs::path dev = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                   std::to_string(minor(st.st_dev)), ec);
  if (ec) return {};
  if (fs::exists(dev / "partition")) dev = dev.parent_path();
  return dev / "stat";
}

// What a disk has done so far, from its stat file: requests completed and
// the time it had at least one in hand.
struct DiskCounts {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t busy_ms = 0;
  std::uint64_t flushes = 0;
};

DiskCounts disk_counts(const fs::path& stat_file) {
  std::ifstream f(stat_file);
  std::vector<std::uint64_t> fields;
  std::uint64_t v = 0;
  while (fields.size() < 16 && (f >> v)) fields.push_back(v);
  DiskCounts c;
  if (fields.size() >= 10) {
    c.reads = fields[0];
    c.writes = fields[4];
    c.busy_ms = fields[9];
  }
  if (fields.size() >= 16) c.flushes = fields[15];
  return c;
}

// What the disk did between two readings.
DiskCounts operator-(const DiskCounts& after, const DiskCounts& before) {
  return {after.reads - before.reads, after.writes - before.writes, after.busy_ms - before.busy_ms,
          after.flushes - before.flushes};
}

// What the trace of one run holds: calls per system call over all threads,
// and the calls of the run's own thread (the engine process's first thread,
// which runs the file loop).
struct CallCounts {
  std::map<std::string, std::uint64_t> by_call;
  std::uint64_t total = 0;
  std::uint64_t run_thread = 0;
  std::uint64_t run_thread_futex = 0;
};

// Counts the calls of `strace -f` output: each call starts a line "<tid>
// <name>(" (a call another thread interrupted goes on in a "<... resumed>"
// line, not counted again).
CallCounts strace_counts(const fs::path& out, pid_t run_thread) {
  CallCounts counts;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0) continue;
    const long tid = std::strtol(line.substr(0, i).c_str(), nullptr, 10);
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
    if (j == i || j >= line.size() || line[j] != '(') continue;
    const std::string name = line.substr(i, j - i);
    ++counts.by_call[name];
    ++counts.total;
    if (tid == run_thread) {
      ++counts.run_thread;
      if (name == "futex") ++counts.run_thread_futex;
    }
  }
  return counts;
}

void print_calls_per_file(const CallCounts& counts, std::uint64_t files) {
  if (counts.total == 0 || files == 0) {
    std::printf("  system calls: strace gave no count\n");
    return;
  }
  const auto per_file = [files](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(files); };
  std::vector<std::pair<std::uint64_t, std::string>> most;
  for (const auto& [name, n] : counts.by_call) most.emplace_back(n, name);
  std::sort(most.rbegin(), most.rend());
  const auto futex = counts.by_call.find("futex");
  const std::uint64_t handovers = futex == counts.by_call.end() ? 0 : futex->second;
  std::printf("  system calls per file %.1f (all threads), %.1f without futex:", per_file(counts.total),
              per_file(counts.total - handovers));
  for (std::size_t i = 0; i < most.size() && i < 16; ++i)
    std::printf(" %s %.1f", most[i].second.c_str(), per_file(most[i].first));
  std::printf("\n  on the run's own thread %.1f per file (%.1f of them futex)\n", per_file(counts.run_thread),
              per_file(counts.run_thread_futex));
}

void run_card(const fs::path& root, const char* label, int runs, bool count_calls, std::uint64_t files,
              const std::function<std::uint64_t(const fs::path&)>& make) {
  fs::remove_all(root);
  const fs::path card = root / "card";
  const std::uint64_t total = make(card);
  std::printf("%s: %llu files, %.1f MB, %d alternating runs\n", label, static_cast<unsigned long long>(files),
              mb(total), runs);
  const fs::path disk = disk_stat_of(root);
  std::vector<double> engine, peer, ratio;
  std::vector<DiskCounts> engine_disk, peer_disk;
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
    const DiskCounts d0 = disk_counts(disk);
    const EngineRun e = run_engine(card, root);
    const DiskCounts d1 = disk_counts(disk);
    fresh_start();
    const DiskCounts d2 = disk_counts(disk);
    const double p = run_peer(card, root / "peer-a", root / "peer-b");
    const DiskCounts d3 = disk_counts(disk);
    engine_disk.push_back(d1 - d0);
    peer_disk.push_back(d3 - d2);
    std::printf("  run %d: engine %.2f s, tools %.2f s, ratio %.3f, device flushes %llu / %llu\n", i + 1, e.seconds,
                p, e.seconds / p, static_cast<unsigned long long>(engine_disk.back().flushes),
                static_cast<unsigned long long>(peer_disk.back().flushes));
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
  const auto med = [](const std::vector<DiskCounts>& runs, std::uint64_t DiskCounts::*field) {
    std::vector<double> v;
    for (const DiskCounts& c : runs) v.push_back(static_cast<double>(c.*field));
    return median(v);
  };
  if (disk.empty()) {
    std::printf("  disk figures: the disk holding %s was not found\n", root.c_str());
  } else {
    std::printf("  device flushes (median) engine %.0f, tools %.0f\n", med(engine_disk, &DiskCounts::flushes),
                med(peer_disk, &DiskCounts::flushes));
    std::printf("  disk busy (median) engine %.2f s (%.0f%% of its run), tools %.2f s (%.0f%%)\n",
                med(engine_disk, &DiskCounts::busy_ms) / 1000.0, med(engine_disk, &DiskCounts::busy_ms) / (10.0 * em),
                med(peer_disk, &DiskCounts::busy_ms) / 1000.0, med(peer_disk, &DiskCounts::busy_ms) / (10.0 * pm));
    std::printf("  disk requests (median) engine %.0f reads, %.0f writes; tools %.0f reads, %.0f writes\n",
                med(engine_disk, &DiskCounts::reads), med(engine_disk, &DiskCounts::writes),
                med(peer_disk, &DiskCounts::reads), med(peer_disk, &DiskCounts::writes));
  }
  std::printf("  ratio engine/tools (median) %.3f\n", median(ratio));
  if (count_calls) {
    fresh_start();
    const fs::path out = root / "strace.txt";
    const EngineRun traced = run_engine(card, root, &out);
    print_calls_per_file(strace_counts(out, traced.pid), files);
  }
  std::printf("\n");
  std::fflush(stdout);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "velk-card-bench";
  // A child that ended early must not end the bench through its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  int runs = 5, clips = 24, stills = 400, photos = 3000;
  bool count_calls = true;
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
    else if (k == "--strace") count_calls = v != "0";
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (clips > 0)
    run_card(dir / "clips", "clip card", runs, count_calls, static_cast<std::uint64_t>(clips) * 2 + 1 + stills,
             [&](const fs::path& card) { return make_clip_card(card, clips, clip_mib << 20, stills, photo_kib << 10); });
  if (photos > 0)
    run_card(dir / "photos", "photo card", runs, count_calls, static_cast<std::uint64_t>(photos),
             [&](const fs::path& card) { return make_photos(card, photos, photo_kib << 10, 0x2545F4914F6CDD1Dull); });
  fs::remove_all(dir);
  return 0;
}
