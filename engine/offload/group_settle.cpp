#include "engine/offload/group_settle.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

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

void settle(GroupSettle::Shared& s) {
  const std::size_t dests = s.threads.size();
  std::vector<GroupFlush> groups(dests);
  for (std::size_t d = 0; d < dests; ++d)
    for (ReusableThread& t : s.threads[d].flushers) groups[d].threads.push_back(&t);
  // Per file, per lane: where its copy stands in its destination's flushes.
  std::vector<std::vector<std::optional<std::size_t>>> place(s.items.size());
  for (std::size_t n = 0; n < s.items.size(); ++n) {
    const WrittenCopy& w = *s.items[n].written;
    place[n].resize(s.items[n].destinations.size());
    for (std::size_t k = 0; k < place[n].size(); ++k) {
      if (!w.files[k] || w.report.destinations[k].error) continue;
      GroupFlush& g = groups[s.items[n].destinations[k]];
      place[n][k] = g.copies.size();
      g.copies.push_back(w.files[k]);
    }
  }

  SettleEnd out;
  // Destinations whose read-back stopped responding: no later copy is read
  // back there (each would wait out the stall limit again).
  std::vector<bool> given_up(dests, false);
  const std::string read_back_stall = stall_text(whole_stall_secs(s.options.stall_limit), "reading the copy back");
  GroupFlushes flushes(groups);
  std::vector<std::size_t> flushed(dests, 0);
  // Where the flushes must have got to for files up to n.
  const auto through = [&](std::size_t n) {
    for (std::size_t k = 0; k < place[n].size(); ++k)
      if (place[n][k]) flushed[s.items[n].destinations[k]] = *place[n][k] + 1;
    return flushed;
  };
  for (std::size_t n = 0; n < s.items.size();) {
    // The next file is waited for; the ones after it whose copies are
    // flushed by then are read back together with it.
    if (auto waited = flushes.wait_for(through(n), s.stop, s.gate, s.options); !waited) {
      out.flushes_out = hung_on_stop(waited.error());
      out.stopped_flushing = waited.error();
      break;
    }
    std::size_t end = n + 1;
    while (end < s.items.size() && end - n < kReadBacksAtOnce) {
      const std::vector<std::size_t> saved = flushed;
      if (!flushes.covered(through(end))) {
        flushed = saved;
        break;
      }
      ++end;
    }
    std::vector<WrittenCopy> batch;
    std::vector<std::vector<LaneThreads*>> batch_threads;
    for (std::size_t m = n; m < end; ++m) {
      SettleItem& item = s.items[m];
      WrittenCopy& w = *item.written;
      for (std::size_t k = 0; k < place[m].size(); ++k) {
        if (!place[m][k]) continue;
        const auto& failure = flushes.result(item.destinations[k], *place[m][k]);
        if (!failure) continue;
        w.report.destinations[k].error = *failure;
        // A drive given up at this copy's flush: the copies it flushed
        // before are still read back.
        if (is_stall_text(*failure)) w.hung[k] = true;
      }
      for (std::size_t k = 0; k < place[m].size(); ++k) {
        if (w.report.destinations[k].error || !given_up[item.destinations[k]]) continue;
        w.report.destinations[k].error = read_back_stall;
        w.hung[k] = true;
      }
      // A copy: a file after one a stop ends keeps what the caller needs
      // to tidy it up.
      batch.push_back(w);
      w.files.clear();
      batch_threads.push_back(item.threads);
    }
    // The first file's progress goes on at once; a later file's is held
    // until the file before it is reported, so the page sees the files end
    // one by one, each after its own progress.
    std::vector<std::vector<GroupSettle::Shared::Event>> held(end - n);
    auto reports = read_back_batch(
        std::move(batch),
        [&s, &held, n](std::size_t f, std::uint8_t phase, std::uint64_t bytes) {
          if (f == 0)
            s.push({n, phase, bytes, {}});
          else
            held[f].push_back({n + f, phase, bytes, {}});
        },
        s.stop, s.gate, s.options, batch_threads);
    bool ended = false;
    for (std::size_t f = 0; f < reports.size(); ++f) {
      if (!ended)
        for (GroupSettle::Shared::Event& e : held[f]) s.push(std::move(e));
      if (ended) {
        // A file after the one a stop ended: no report, and its copies on
        // drives whose read-back had not ended are tidied later.
        if (!reports[f])
          for (std::size_t k : hung_on_stop(reports[f].error()))
            out.flushes_out.push_back(s.items[n + f].destinations[k]);
        continue;
      }
      ended = !reports[f];
      if (!ended) {
        auto& lanes = reports[f]->destinations;
        for (std::size_t k = 0; k < lanes.size(); ++k) {
          const std::size_t d = s.items[n + f].destinations[k];
          if (given_up[d] && !lanes[k].error) {
            // Read back beside a copy that hung there: that drive is not
            // trusted with this file either.
            lanes[k].verified = false;
            lanes[k].error = read_back_stall;
          }
          if (lanes[k].error && is_stall_text(*lanes[k].error)) given_up[d] = true;
        }
        reports[f]->rate();
      }
      s.push({n + f, 0, 0, std::move(reports[f])});
    }
    if (ended) {
      const auto still_out = flushes.stop_all();
      out.flushes_out.insert(out.flushes_out.end(), still_out.begin(), still_out.end());
      break;
    }
    n = end;
  }

  std::lock_guard lock(s.mutex);
  s.end = std::move(out);
  s.done = true;
  s.cv.notify_all();
}

}  // namespace

GroupSettle::GroupSettle(std::vector<SettleItem> items, std::vector<LaneThreads>& threads,
                         const std::atomic<bool>& stop, const PauseGate& gate, const CopyOptions& options,
                         ReusableThread& settler)
    : shared_(std::shared_ptr<Shared>(new Shared{std::move(items), threads, stop, gate, options, {}, {}, {}, false, {}})) {
  try {
    settler.run([s = shared_] { settle(*s); });
  } catch (const std::system_error&) {
    settle(*shared_);
  }
}

GroupSettle::~GroupSettle() {
  if (!waited_) wait({});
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
