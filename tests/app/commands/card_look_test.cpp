#include "app/commands/card_look.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/scratch.h"

namespace torvel_offload {
namespace {

using namespace std::chrono_literals;

// A look that does not end until the test lets it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

Look no_session() {
  Look l;
  l.kind = Look::Kind::NoSession;
  return l;
}

TEST(CardLook, OneLookPerDestinationAndCardOthersSideBySide) {
  Gate gate;
  std::atomic<int> searches{0};
  auto slow = [&] {
    ++searches;
    gate.pass();
    return no_session();
  };
  auto first = std::async(std::launch::async, [&] { return look_once("/dest-a", 1, slow); });
  gate.wait_entered();
  // A second question for the same card and destination joins the running look.
  auto joined = std::async(std::launch::async, [&] { return look_once("/dest-a", 1, slow); });
  // Another card on the same destination, and the same card elsewhere, are looked at now.
  EXPECT_EQ(look_once("/dest-a", 2, [] { return Look{}; }).kind, Look::Kind::Missing);
  EXPECT_EQ(look_once("/dest-b", 1, [] { return Look{}; }).kind, Look::Kind::Missing);
  EXPECT_EQ(joined.wait_for(50ms), std::future_status::timeout);
  gate.release();
  EXPECT_EQ(first.get().kind, Look::Kind::NoSession);
  EXPECT_EQ(joined.get().kind, Look::Kind::NoSession);
  EXPECT_EQ(searches.load(), 1);
  // Once it has ended, the next question starts a new look.
  EXPECT_EQ(look_once("/dest-a", 1, [] { return Look{}; }).kind, Look::Kind::Missing);
}

TEST(CardLook, ALookThatThrowsReleasesItsWaitersAndTheKey) {
  Gate gate;
  auto failing = [&]() -> Look {
    gate.pass();
    throw std::runtime_error("drive fell over");
  };
  auto first = std::async(std::launch::async, [&] { return look_once("/dest-c", 9, failing); });
  gate.wait_entered();
  auto joined = std::async(std::launch::async, [&] { return look_once("/dest-c", 9, failing); });
  std::this_thread::sleep_for(20ms);
  gate.release();
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_THROW(joined.get(), std::runtime_error);
  EXPECT_EQ(look_once("/dest-c", 9, no_session).kind, Look::Kind::NoSession);
}

TEST(CardLook, AbsentAndEmptyDestinations) {
  velk::test::ScratchDir dir;
  CardLookContext context{dir / "card", nullptr, 5};
  EXPECT_EQ(search_card_on((dir / "gone").string(), context).kind, Look::Kind::Missing);
  EXPECT_EQ(search_card_on(dir.path().string(), context).kind, Look::Kind::NoSession);
}

}  // namespace
}  // namespace torvel_offload
