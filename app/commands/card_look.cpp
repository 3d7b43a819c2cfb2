#include "app/commands/card_look.h"

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "common/no_destructor.h"
#include "engine/volume/independence_key.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_core::card::FoundSession;

// One running look, shared by the table entry, the caller running it and
// every caller waiting for it.
struct Walk {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Look> result;
  std::exception_ptr failure;
};

using WalkKey = std::pair<std::string, std::uint64_t>;  // destination text, card serial

struct CardWalks {
  std::mutex mutex;
  std::map<WalkKey, std::shared_ptr<Walk>> running;
};

// Process-wide and never destroyed: looks go on on detached threads after
// their question has been answered.
CardWalks& card_walks() {
  static velk::NoDestructor<CardWalks> w;
  return *w;
}

Look found(FoundSession session, const std::string& destination) {
  Look look;
  look.kind = Look::Kind::Found;
  if (session.complete) {
    auto independence = offload_core::volume::independence_of(destination);
    look.independence_key = independence.key;
    look.separate_drive = offload_core::volume::counts_as_separate_drive(independence.kind);
  }
  look.session = std::move(session);
  return look;
}

// Hands the look's outcome (its answer, or what it threw) to its waiters,
// then takes it off the table so the next question starts a new look.
void finish(const WalkKey& key, const std::shared_ptr<Walk>& walk, std::optional<Look> result,
            std::exception_ptr failure) {
  {
    std::lock_guard lock(walk->mutex);
    walk->result = std::move(result);
    walk->failure = std::move(failure);
  }
  walk->done.notify_all();
  auto& walks = card_walks();
  std::lock_guard lock(walks.mutex);
  if (auto it = walks.running.find(key); it != walks.running.end() && it->second == walk) walks.running.erase(it);
}

}  // namespace

Look search_card_on(const std::string& destination, const CardLookContext& context) {
  struct stat st;
  if (::stat(destination.c_str(), &st) != 0) return Look{};
  const fs::path dest(destination);
  static const std::vector<fs::path> kNone;
  const auto& recorded = context.recorded_folders ? *context.recorded_folders : kNone;
  auto in_history = offload_core::card::find_session_in(dest, recorded, context.serial, context.card_root);
  if (in_history && in_history->complete) return found(std::move(*in_history), destination);
  if (auto searched = offload_core::card::find_session_on(dest, context.serial, context.card_root))
    return found(std::move(*searched), destination);
  // The search can stop short of a recorded folder (depth and size bounds):
  // a half-done copy the history knows about is still worth telling.
  if (in_history) return found(std::move(*in_history), destination);
  Look none;
  none.kind = Look::Kind::NoSession;
  return none;
}

Look look_once(const std::string& destination, std::uint64_t serial, const std::function<Look()>& job) {
  WalkKey key{destination, serial};
  auto& walks = card_walks();
  std::shared_ptr<Walk> walk;
  bool start = false;
  {
    std::lock_guard lock(walks.mutex);
    auto it = walks.running.find(key);
    if (it != walks.running.end()) {
      walk = it->second;
    } else {
      walk = std::make_shared<Walk>();
      walks.running.emplace(key, walk);
      start = true;
    }
  }
  if (!start) {
    std::unique_lock lock(walk->mutex);
    walk->done.wait(lock, [&] { return walk->result.has_value() || walk->failure; });
    if (walk->result) return *walk->result;
    std::rethrow_exception(walk->failure);
  }
  Look look;
  try {
    look = job();
  } catch (...) {
    finish(key, walk, std::nullopt, std::current_exception());
    throw;
  }
  finish(key, walk, look, nullptr);
  return look;
}

std::string card_look_kind(std::uint64_t serial) { return "card-look:" + std::to_string(serial); }

std::function<Look(const std::string&)> card_look_job(std::shared_ptr<const CardLookContext> context) {
  return [context = std::move(context)](const std::string& destination) {
    return look_once(destination, context->serial, [&] { return search_card_on(destination, *context); });
  };
}

}  // namespace torvel_offload
