#include "engine/offload/group_settle.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "engine/offload/group_flush.h"
#include "engine/offload/stall.h"

namespace offload_core::offload {

struct GroupSettle::Shared {
  // A progress report, or (with `report`) a file read back.
  struct Event {
    std::size_t item;
    std::uint8_t phase = 0;
    std::uint64_t bytes = 0;
    std::optional<velk::Result<OffloadReport>> report;
  };

  std::vector<SettleItem> items;
  std::vector<LaneThreads>& threads;
  const std::atomic<bool>& stop;
  const PauseGate& gate;
  const CopyOptions& options;
  // The group's flushes, started on construction, and per file, per lane,
  // where its copy stands in its destination's flushes.
  std::unique_ptr<GroupFlushes> flushes;
  std::vector<std::vector<std::optional<std::size_t>>> place;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Event> events;
  bool done = false;
  SettleEnd end;

  void push(Event e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    cv.notify_all();
  }

  // Hands `taken` over in order.
  static void hand_over(std::deque<Event>& taken, const SettleHandler& handler) {
    for (Event& e : taken) {
      if (e.report) {
        if (handler.settled) handler.settled(e.item, std::move(*e.report));
      } else if (handler.progress) {
        handler.progress(e.item, e.phase, e.bytes);
      }
    }
    if (!taken.empty() && handler.handed_over) handler.handed_over();
  }
};

namespace {

// Files being read back, or read back and waiting for an earlier one to be
// reported, at most.
constexpr std::size_t kFilesWaitingAtMost = 4 * kReadBacksAtOnce;

// A copy larger than this is read back alone on its drive: one read-back
// keeps a drive busy all the same, and two would each fill a whole
// read-back buffer.
constexpr std::uint64_t kReadAloneBytes = 8ull * 1024 * 1024;

// Starts flushing every copy of the group on flusher set `set`.
void start_flushes(GroupSettle::Shared& s, std::size_t set) {
  std::vector<GroupFlush> groups(s.threads.size());
  for (std::size_t d = 0; d < groups.size(); ++d)
    for (ReusableThread& t : s.threads[d].flushers[set]) groups[d].threads.push_back(&t);
  s.place.resize(s.items.size());
  for (std::size_t n = 0; n < s.items.size(); ++n) {
    const WrittenCopy& w = *s.items[n].written;
    s.place[n].resize(s.items[n].destinations.size());
    for (std::size_t k = 0; k < s.place[n].size(); ++k) {
      if (!w.files[k] || w.report.destinations[k].error) continue;
      GroupFlush& g = groups[s.items[n].destinations[k]];
      s.place[n][k] = g.copies.size();
      g.copies.push_back(w.files[k]);
    }
  }
  s.flushes = std::make_unique<GroupFlushes>(groups);
}

// Settles one group on the settler thread: each file is read back as soon
// as its copies (and those before them) are flushed and a read-back thread
// is free, so every drive has its next read in hand even while an earlier
// file is still being read. The files are reported one by one in order,
// and a later file's progress is held until the file before it is
// reported, so the page sees the files end one by one, each after its own
// progress.
class Settler {
 public:
  explicit Settler(GroupSettle::Shared& s)
      : s_(s), flushes_(*s.flushes), dests_(s.threads.size()),
        read_back_stall_(stall_text(whole_stall_secs(s.options.stall_limit), "reading the copy back")),
        watch_(s.stop, s.gate, s.options.stall_limit, 1, s.options) {}

  SettleEnd run() {
    flushes_.watch_from_now();
    std::size_t next = 0;
    for (;;) {
      bool stopping = false;
      while (next < s_.items.size() && window_.size() < kFilesWaitingAtMost &&
             std::find(slot_busy_.begin(), slot_busy_.end(), false) != slot_busy_.end() &&
             !(reading_alone_ || (reads_alone(next) && reading_any()))) {
        // The next file's copies must be flushed: with others still being
        // read back it waits for them, else it is waited for.
        const std::vector<std::size_t> needed = through(next);
        if (!flushes_.covered(needed)) {
          if (!window_.empty()) break;
          if (auto waited = flushes_.wait_for(needed, s_.stop, s_.gate, s_.options); !waited) {
            out_.flushes_out = hung_on_stop(waited.error());
            out_.stopped_flushing = waited.error();
            return std::move(out_);
          }
        }
        flushed_ = needed;
        if (s_.gate.is_paused() && !s_.stop.load()) {
          // A pause holds the read-backs still out; with none out the next
          // file shows the pause and waits it out.
          if (!window_.empty()) break;
          s_.push({next, 3, 0, {}});
          while (s_.gate.is_paused() && !s_.stop.load()) std::this_thread::sleep_for(s_.options.poll_interval);
          if (!s_.stop.load()) s_.push({next, 1, 0, {}});
        }
        stopping = s_.stop.load();
        begin_reading(next++, !stopping);
        if (stopping) break;
      }
      if (window_.empty()) return std::move(out_);  // every file reported
      if (stopping || s_.stop.load() || !watch_.step(route())) {
        end_on_stop();
        return std::move(out_);
      }
      take_ended_reads();
      while (!window_.empty() && ended(window_.front()) && !s_.stop.load()) report_front();
    }
  }

 private:
  using Event = GroupSettle::Shared::Event;

  // A file being read back, or read back and waiting to be reported.
  struct Reading {
    std::size_t item;
    std::size_t slot;     // its read-back thread on every destination
    bool reading = true;  // holds its slot
    WrittenCopy copy;     // what is read back, and reported
    std::vector<std::optional<std::size_t>> reads;  // per lane: its read-back in watch_
    std::vector<std::size_t> named;  // lanes to name on a stop: their drive stopped responding before
    std::vector<Event> held;         // progress held until the file before is reported
  };

  bool reads_alone(std::size_t n) const { return s_.items[n].written->report.bytes > kReadAloneBytes; }
  bool reading_any() const {
    return std::any_of(window_.begin(), window_.end(), [](const Reading& r) { return r.reading; });
  }

  // Where the flushes must have got to for files up to n. A copy the
  // caller gave up since its flush started (its drive stopped responding
  // while the group before was settled) is not waited for.
  std::vector<std::size_t> through(std::size_t n) const {
    std::vector<std::size_t> counts = flushed_;
    for (std::size_t k = 0; k < s_.place[n].size(); ++k)
      if (s_.place[n][k] && !s_.items[n].written->report.destinations[k].error)
        counts[s_.items[n].destinations[k]] = *s_.place[n][k] + 1;
    return counts;
  }

  // Progress of read-back `read` (or of all, kEveryPath) to its file.
  PathProgress route() {
    return [this](std::size_t read, std::uint8_t phase, std::uint64_t bytes) {
      for (Reading& r : window_) {
        if (read != kEveryPath && r.item != item_of_read_[read]) continue;
        Event e{r.item, phase, bytes, {}};
        if (&r == &window_.front())
          s_.push(std::move(e));
        else
          r.held.push_back(std::move(e));
      }
    };
  }

  // File n, its copies flushed: read back on a free thread, each copy whose
  // lane has no error yet (reads_now false: nothing is started, for a stop).
  void begin_reading(std::size_t n, bool reads_now) {
    SettleItem& item = s_.items[n];
    WrittenCopy& w = *item.written;
    const auto& place = s_.place[n];
    for (std::size_t k = 0; k < place.size(); ++k) {
      if (!place[k] || w.report.destinations[k].error) continue;
      const auto& failure = flushes_.result(item.destinations[k], *place[k]);
      if (!failure) continue;
      w.report.destinations[k].error = *failure;
      // A drive given up at this copy's flush: the copies it flushed
      // before are still read back.
      if (is_stall_text(*failure)) w.hung[k] = true;
    }
    for (std::size_t k = 0; k < place.size(); ++k) {
      const std::size_t d = item.destinations[k];
      if (w.report.destinations[k].error || !(given_up_[d] || stalling_[d])) continue;
      w.report.destinations[k].error = read_back_stall_;
      w.hung[k] = true;
    }
    std::size_t slot = 0;
    while (slot_busy_[slot]) ++slot;
    slot_busy_[slot] = true;
    reading_alone_ = reads_alone(n);
    // A copy: a file after one a stop ends keeps what the caller needs to
    // tidy it up.
    Reading r{n, slot, true, w, std::vector<std::optional<std::size_t>>(w.report.destinations.size()),
              hung_lanes(w), {}};
    w.files.clear();
    r.copy.files.clear();  // made durable already: let the copies go
    for (std::size_t k = 0; k < r.reads.size(); ++k) {
      if (r.copy.report.destinations[k].error || !reads_now) continue;
      LaneThreads* kept = k < item.threads.size() ? item.threads[k] : nullptr;
      r.reads[k] = watch_.start(r.copy.report.destinations[k].path, kept ? &kept->read_backs[slot] : nullptr);
      item_of_read_.resize(*r.reads[k] + 1);
      item_of_read_[*r.reads[k]] = n;
    }
    window_.push_back(std::move(r));
  }

  // How a lane's read-back ended; null while it is out, or with no read-back.
  const WatchedOutcome* outcome(const std::optional<std::size_t>& read) const {
    if (!read || !watch_.outcome(*read)) return nullptr;
    return &*watch_.outcome(*read);
  }

  bool ended(const Reading& r) const {
    return std::all_of(r.reads.begin(), r.reads.end(),
                       [&](const std::optional<std::size_t>& read) { return !read || outcome(read) != nullptr; });
  }

  // Notes the drives where a read-back stalled, and frees the threads of
  // the files read back.
  void take_ended_reads() {
    for (Reading& r : window_) {
      for (std::size_t k = 0; k < r.reads.size(); ++k)
        if (outcome(r.reads[k]) && outcome(r.reads[k])->kind == WatchedOutcome::Kind::Stalled)
          stalling_[s_.items[r.item].destinations[k]] = true;
      if (r.reading && ended(r)) {
        r.reading = false;
        slot_busy_[r.slot] = false;
        if (reads_alone(r.item)) reading_alone_ = false;
      }
    }
  }

  // The front file, all its read-backs ended: reported.
  void report_front() {
    Reading r = std::move(window_.front());
    window_.pop_front();
    OffloadReport& report = r.copy.report;
    for (std::size_t k = 0; k < r.reads.size(); ++k)
      if (r.reads[k]) (void)enter_read_back(report.destinations[k], *outcome(r.reads[k]), report.source_hash,
                                            read_back_stall_);
    for (std::size_t k = 0; k < report.destinations.size(); ++k) {
      DestResult& lane = report.destinations[k];
      const std::size_t d = s_.items[r.item].destinations[k];
      if (given_up_[d] && !lane.error) {
        // Read back beside a copy that hung there: that drive is not
        // trusted with this file either.
        lane.verified = false;
        lane.error = read_back_stall_;
      }
      if (lane.error && is_stall_text(*lane.error)) given_up_[d] = true;
    }
    report.rate();
    s_.push({r.item, 0, 0, std::move(report)});
    if (!window_.empty()) {
      for (Event& e : window_.front().held) s_.push(std::move(e));
      window_.front().held.clear();
    }
  }

  // Ends the settling on a stop: the first file not reported gets the
  // stop, naming its drives that may not answer; the later files started
  // leave their copies on such drives to be tidied later.
  void end_on_stop() {
    (void)watch_.step(route());  // tells the read-backs still out to end
    for (std::size_t i = 0; i < window_.size(); ++i) {
      Reading& r = window_[i];
      std::vector<std::size_t> named = r.named;
      for (std::size_t k = 0; k < r.reads.size(); ++k)
        if (outcome(r.reads[k]) && outcome(r.reads[k])->kind != WatchedOutcome::Kind::Finished) named.push_back(k);
      velk::Error stopped = stopped_error(std::move(named));
      if (i == 0) {
        s_.push({r.item, 0, 0, std::move(stopped)});
        continue;
      }
      for (std::size_t k : hung_on_stop(stopped)) out_.flushes_out.push_back(s_.items[r.item].destinations[k]);
    }
    const auto still_out = flushes_.stop_all();
    out_.flushes_out.insert(out_.flushes_out.end(), still_out.begin(), still_out.end());
  }

  GroupSettle::Shared& s_;
  GroupFlushes& flushes_;
  std::size_t dests_;
  const std::string read_back_stall_;
  ReadBackWatch watch_;
  SettleEnd out_;
  // Per destination: how far the flushes must have got for the files started.
  std::vector<std::size_t> flushed_ = std::vector<std::size_t>(dests_, 0);
  // Destinations whose read-back stopped responding: no later copy is read
  // back there (each would wait out the stall limit again), and a copy of a
  // later file read back there meanwhile is not trusted either.
  std::vector<bool> given_up_ = std::vector<bool>(dests_, false);
  // Destinations where a read-back stalled whose file is not reported yet:
  // no file started from now on is read back there.
  std::vector<bool> stalling_ = std::vector<bool>(dests_, false);
  std::deque<Reading> window_;
  std::vector<bool> slot_busy_ = std::vector<bool>(kReadBacksAtOnce, false);
  bool reading_alone_ = false;  // a file read back alone holds its drives
  std::vector<std::size_t> item_of_read_;  // per read-back in watch_: its file
};

void settle(GroupSettle::Shared& s) {
  SettleEnd out = Settler(s).run();
  std::lock_guard lock(s.mutex);
  s.end = std::move(out);
  s.done = true;
  s.cv.notify_all();
}

}  // namespace

GroupSettle::GroupSettle(std::vector<SettleItem> items, std::vector<LaneThreads>& threads, std::size_t flusher_set,
                         const std::atomic<bool>& stop, const PauseGate& gate, const CopyOptions& options)
    : shared_(std::shared_ptr<Shared>(
          new Shared{std::move(items), threads, stop, gate, options, {}, {}, {}, {}, {}, false, {}})) {
  start_flushes(*shared_, flusher_set);
}

void GroupSettle::start(ReusableThread& settler) {
  started_ = true;
  try {
    settler.run([s = shared_] { settle(*s); });
  } catch (const std::system_error&) {
    settle(*shared_);
  }
}

std::vector<std::size_t> GroupSettle::cancel() { return shared_->flushes->stop_all(); }

GroupSettle::~GroupSettle() {
  if (started_ && !waited_) wait({});
}

void GroupSettle::pump(const SettleHandler& handler) {
  std::deque<Shared::Event> taken;
  {
    std::lock_guard lock(shared_->mutex);
    taken.swap(shared_->events);
  }
  Shared::hand_over(taken, handler);
}

std::size_t GroupSettle::settled_waiting() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<std::size_t>(
      std::count_if(shared_->events.begin(), shared_->events.end(), [](const Shared::Event& e) { return e.report; }));
}

bool GroupSettle::ended() const {
  if (!started_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

SettleEnd GroupSettle::wait(const SettleHandler& handler) {
  waited_ = true;
  for (;;) {
    std::deque<Shared::Event> taken;
    bool done;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->cv.wait(lock, [&] { return shared_->done || !shared_->events.empty(); });
      taken.swap(shared_->events);
      done = shared_->done;  // nothing is added once done
    }
    Shared::hand_over(taken, handler);
    if (done) return std::move(shared_->end);
  }
}

}  // namespace offload_core::offload
