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
  }
};

namespace {

// Files being read back, or read back and waiting for an earlier one to be
// reported, at most.
constexpr std::size_t kFilesWaitingAtMost = 4 * kReadBacksAtOnce;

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

void settle(GroupSettle::Shared& s) {
  const std::size_t dests = s.threads.size();
  const auto& place = s.place;
  GroupFlushes& flushes = *s.flushes;
  flushes.watch_from_now();

  SettleEnd out;
  // Destinations whose read-back stopped responding: no later copy is read
  // back there (each would wait out the stall limit again), and a copy of a
  // later file read back there meanwhile is not trusted either.
  std::vector<bool> given_up(dests, false);
  // Destinations where a read-back stalled whose file is not reported yet:
  // no file started from now on is read back there.
  std::vector<bool> stalling(dests, false);
  const std::string read_back_stall = stall_text(whole_stall_secs(s.options.stall_limit), "reading the copy back");
  std::vector<std::size_t> flushed(dests, 0);
  // Where the flushes must have got to for files up to n. A copy the
  // caller gave up since its flush started (its drive stopped responding
  // while the group before was settled) is not waited for.
  const auto through = [&](std::size_t n) {
    for (std::size_t k = 0; k < place[n].size(); ++k)
      if (place[n][k] && !s.items[n].written->report.destinations[k].error)
        flushed[s.items[n].destinations[k]] = *place[n][k] + 1;
    return flushed;
  };

  // The files being read back or waiting to be reported, in order, each
  // read on read-back thread `slot` of its destinations. A file is started
  // as soon as a thread frees up and its copies are flushed, so every drive
  // has its next read in hand even while an earlier file is still being
  // read. The files are reported one by one in order, and a later file's
  // progress is held until the file before it is reported, so the page sees
  // the files end one by one, each after its own progress.
  struct Reading {
    std::size_t item;
    std::size_t slot;
    bool reading = true;  // holds its slot
    WrittenCopy copy;  // what is read back, and reported
    std::vector<std::optional<std::size_t>> reads;  // per lane: its read-back in `watch`
    std::vector<std::size_t> named;  // lanes to name on a stop: their drive stopped responding before
    std::vector<GroupSettle::Shared::Event> held;
  };
  std::deque<Reading> window;
  std::vector<bool> slot_busy(kReadBacksAtOnce, false);
  ReadBackWatch watch(s.stop, s.gate, s.options.stall_limit, 1, s.options);
  std::vector<std::size_t> item_of_read;  // per read-back in `watch`: its file
  const auto route = [&](std::size_t read, std::uint8_t phase, std::uint64_t bytes) {
    const auto to = [&](Reading& r) {
      GroupSettle::Shared::Event e{r.item, phase, bytes, {}};
      if (&r == &window.front())
        s.push(std::move(e));
      else
        r.held.push_back(std::move(e));
    };
    for (Reading& r : window)
      if (read == kEveryPath || r.item == item_of_read[read]) to(r);
  };
  // File n, its copies flushed: read back on a free thread, each copy whose
  // lane has no error yet (reads_now false: nothing is started, for a stop).
  const auto begin_reading = [&](std::size_t n, bool reads_now) {
    SettleItem& item = s.items[n];
    WrittenCopy& w = *item.written;
    for (std::size_t k = 0; k < place[n].size(); ++k) {
      if (!place[n][k] || w.report.destinations[k].error) continue;
      const auto& failure = flushes.result(item.destinations[k], *place[n][k]);
      if (!failure) continue;
      w.report.destinations[k].error = *failure;
      // A drive given up at this copy's flush: the copies it flushed
      // before are still read back.
      if (is_stall_text(*failure)) w.hung[k] = true;
    }
    for (std::size_t k = 0; k < place[n].size(); ++k) {
      const std::size_t d = item.destinations[k];
      if (w.report.destinations[k].error || !(given_up[d] || stalling[d])) continue;
      w.report.destinations[k].error = read_back_stall;
      w.hung[k] = true;
    }
    std::size_t slot = 0;
    while (slot_busy[slot]) ++slot;
    slot_busy[slot] = true;
    // A copy: a file after one a stop ends keeps what the caller needs to
    // tidy it up.
    Reading r{n, slot, true, w, std::vector<std::optional<std::size_t>>(w.report.destinations.size()), {}, {}};
    w.files.clear();
    r.copy.files.clear();  // made durable already: let the copies go
    for (std::size_t k = 0; k < r.reads.size(); ++k) {
      const auto& error = r.copy.report.destinations[k].error;
      if ((k < r.copy.hung.size() && r.copy.hung[k]) || (error && is_stall_text(*error))) r.named.push_back(k);
      if (error || !reads_now) continue;
      LaneThreads* kept = k < item.threads.size() ? item.threads[k] : nullptr;
      r.reads[k] = watch.start(r.copy.report.destinations[k].path, kept ? &kept->read_backs[slot] : nullptr);
      item_of_read.resize(*r.reads[k] + 1);
      item_of_read[*r.reads[k]] = n;
    }
    window.push_back(std::move(r));
  };
  // Ends the settling on a stop: the first file not reported gets the
  // stop, naming its drives that may not answer; the later files started
  // leave their copies on such drives to be tidied later.
  const auto end_on_stop = [&] {
    (void)watch.step(route);  // tells the read-backs still out to end
    for (std::size_t i = 0; i < window.size(); ++i) {
      Reading& r = window[i];
      std::vector<std::size_t> named = r.named;
      for (std::size_t k = 0; k < r.reads.size(); ++k)
        if (r.reads[k] && watch.outcome(*r.reads[k]) &&
            watch.outcome(*r.reads[k])->kind != WatchedOutcome::Kind::Finished)
          named.push_back(k);
      velk::Error stopped = stopped_error(std::move(named));
      if (i == 0) {
        s.push({r.item, 0, 0, std::move(stopped)});
        continue;
      }
      for (std::size_t k : hung_on_stop(stopped)) out.flushes_out.push_back(s.items[r.item].destinations[k]);
    }
    const auto still_out = flushes.stop_all();
    out.flushes_out.insert(out.flushes_out.end(), still_out.begin(), still_out.end());
  };
  // The front file, all its read-backs ended: reported.
  const auto report_front = [&] {
    Reading r = std::move(window.front());
    window.pop_front();
    OffloadReport& report = r.copy.report;
    for (std::size_t k = 0; k < r.reads.size(); ++k)
      if (r.reads[k]) (void)enter_read_back(report.destinations[k], *watch.outcome(*r.reads[k]), report.source_hash,
                                            read_back_stall);
    for (std::size_t k = 0; k < report.destinations.size(); ++k) {
      DestResult& lane = report.destinations[k];
      const std::size_t d = s.items[r.item].destinations[k];
      if (given_up[d] && !lane.error) {
        // Read back beside a copy that hung there: that drive is not
        // trusted with this file either.
        lane.verified = false;
        lane.error = read_back_stall;
      }
      if (lane.error && is_stall_text(*lane.error)) given_up[d] = true;
    }
    report.rate();
    s.push({r.item, 0, 0, std::move(report)});
    if (!window.empty()) {
      for (GroupSettle::Shared::Event& e : window.front().held) s.push(std::move(e));
      window.front().held.clear();
    }
  };
  const auto ended = [&](const Reading& r) {
    return std::all_of(r.reads.begin(), r.reads.end(),
                       [&](const std::optional<std::size_t>& i) { return !i || watch.outcome(*i); });
  };

  std::size_t next = 0;
  for (;;) {
    bool stopping = false;
    while (next < s.items.size() && window.size() < kFilesWaitingAtMost &&
           std::find(slot_busy.begin(), slot_busy.end(), false) != slot_busy.end()) {
      // The next file's copies must be flushed: with others still being
      // read back it waits for them, else it is waited for.
      const std::vector<std::size_t> saved = flushed;
      if (!flushes.covered(through(next))) {
        if (!window.empty()) {
          flushed = saved;
          break;
        }
        if (auto waited = flushes.wait_for(through(next), s.stop, s.gate, s.options); !waited) {
          out.flushes_out = hung_on_stop(waited.error());
          out.stopped_flushing = waited.error();
          break;
        }
      }
      if (s.gate.is_paused() && !s.stop.load()) {
        // A pause holds the read-backs still out; with none out the next
        // file shows the pause and waits it out.
        if (!window.empty()) break;
        s.push({next, 3, 0, {}});
        while (s.gate.is_paused() && !s.stop.load()) std::this_thread::sleep_for(s.options.poll_interval);
        if (!s.stop.load()) s.push({next, 1, 0, {}});
      }
      stopping = s.stop.load();
      begin_reading(next++, !stopping);
      if (stopping) break;
    }
    if (out.stopped_flushing) break;
    if (window.empty()) break;  // every file reported
    if (stopping || s.stop.load() || !watch.step(route)) {
      end_on_stop();
      break;
    }
    for (Reading& r : window) {
      for (std::size_t k = 0; k < r.reads.size(); ++k)
        if (r.reads[k] && watch.outcome(*r.reads[k]) &&
            watch.outcome(*r.reads[k])->kind == WatchedOutcome::Kind::Stalled)
          stalling[s.items[r.item].destinations[k]] = true;
      if (r.reading && ended(r)) {
        r.reading = false;
        slot_busy[r.slot] = false;
      }
    }
    while (!window.empty() && ended(window.front()) && !s.stop.load()) report_front();
  }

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
