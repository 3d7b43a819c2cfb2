#include "common/deadline_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "support/gate.h"

namespace {

using namespace std::chrono_literals;
using velk::probe::bounded_probe;
using velk::probe::Clock;
using velk::probe::probe_until;

using velk::test::Gate;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DeadlineProbe, AnEmptyListAnswersAtOnceWithoutAsking) {
  std::atomic<int> asked{0};
  auto start = Clock::now();
  auto slots = bounded_probe<int>("t-empty", {}, 5s, [&](const std::string&) { return ++asked; });
  EXPECT_TRUE(slots.empty());
  EXPECT_EQ(asked.load(), 0);
  EXPECT_LT(seconds_since(start), 1.0);
}

TEST(DeadlineProbe, AnswersInRequestOrderAsSoonAsAllHaveAnswered) {
  auto start = Clock::now();
  auto slots = bounded_probe<std::string>("t-order", {"/a", "/bb", "/ccc"}, 30s,
                                          [](const std::string& p) { return p + "!"; });
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0], "/a!");
  EXPECT_EQ(slots[1], "/bb!");
  EXPECT_EQ(slots[2], "/ccc!");
  EXPECT_LT(seconds_since(start), 10.0);  // far below the limit: no waiting for the deadline
}

TEST(DeadlineProbe, AHungPathLeavesItsSlotEmptyAndIsAskedOnceAcrossManyCalls) {
  Gate gate;
  std::atomic<int> fine_asked{0};
  std::atomic<int> hung_asked{0};
  auto job = [&](const std::string& p) {
    if (p == "/hung") {
      ++hung_asked;
      gate.wait();
    } else {
      ++fine_asked;
    }
    return 1;
  };
  for (int i = 0; i < 50; ++i) {
    auto slots = bounded_probe<int>("t-hung", {"/fine", "/hung"}, 20ms, job);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_FALSE(slots[1].has_value());
  }
  // The answering path is asked afresh each time; the hung one only once.
  EXPECT_EQ(hung_asked.load(), 1);
  EXPECT_GE(fine_asked.load(), 2);

  // Once the drive answers, its question ends and a later call asks again.
  gate.release();
  for (int i = 0; i < 200; ++i) {
    auto slots = bounded_probe<int>("t-hung", {"/hung"}, 5s, job);
    if (slots[0].has_value()) return;
  }
  FAIL() << "the released path never answered";
}

TEST(DeadlineProbe, PollingAHungPathKeepsNoTrailOfEarlierCallers) {
  Gate gate;
  auto job = [&](const std::string&) {
    gate.wait();
    return 1;
  };
  for (int i = 0; i < 50; ++i) bounded_probe<int>("t-trail", {"/hung"}, 1ms, job);
  auto& table = velk::probe::detail::flights<int>();
  std::size_t kept = 0;
  {
    std::lock_guard lock(table.mutex);
    auto flight = table.running.at({"t-trail", "/hung"});
    std::lock_guard flight_lock(flight->mutex);
    kept = flight->waiters.size();
  }
  // Only the last caller's entry may remain; the 49 that gave up are gone.
  EXPECT_LE(kept, 1u);
  gate.release();
}

TEST(DeadlineProbe, ACallerJoiningARunningQuestionGetsItsAnswerInTime) {
  Gate gate;
  std::atomic<int> asked{0};
  auto job = [&](const std::string&) {
    ++asked;
    gate.wait();
    return 7;
  };
  auto first = bounded_probe<int>("t-join", {"/slow"}, 10ms, job);
  EXPECT_FALSE(first[0].has_value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    gate.release();
  });
  auto second = bounded_probe<int>("t-join", {"/slow", "/slow"}, 30s, job);
  releaser.join();
  EXPECT_EQ(second[0], 7);
  EXPECT_EQ(second[1], 7);
  EXPECT_EQ(asked.load(), 1);
}

TEST(DeadlineProbe, AQuestionThatThrowsEndsTheWaitWithAnEmptySlot) {
  auto start = Clock::now();
  auto slots = bounded_probe<int>("t-throw", {"/bad", "/good"}, 30s, [](const std::string& p) -> int {
    if (p == "/bad") throw std::runtime_error("drive fell over");
    return 3;
  });
  EXPECT_FALSE(slots[0].has_value());
  EXPECT_EQ(slots[1], 3);
  EXPECT_LT(seconds_since(start), 10.0);
  // The failed question is gone: the next call asks again and is answered.
  auto again = bounded_probe<int>("t-throw", {"/good"}, 30s, [](const std::string&) { return 4; });
  EXPECT_EQ(again[0], 4);
}

TEST(DeadlineProbe, KindsDoNotShareQuestions) {
  Gate gate;
  auto hung = bounded_probe<int>("t-kind-a", {"/p"}, 10ms, [&](const std::string&) {
    gate.wait();
    return 1;
  });
  EXPECT_FALSE(hung[0].has_value());
  auto other = bounded_probe<int>("t-kind-b", {"/p"}, 30s, [](const std::string&) { return 2; });
  EXPECT_EQ(other[0], 2);
  gate.release();
}

TEST(DeadlineProbe, UntilWaitsTheLongLimitOnlyWhileARequiredPathIsSilent) {
  Gate network;
  Gate local;
  auto job = [&](const std::string& p) {
    if (p == "/net") network.wait();
    if (p == "/local-slow") local.wait();
    return 1;
  };
  // Required paths answered at once: the others get the short limit.
  auto start = Clock::now();
  auto slots = probe_until<int>("t-until", {"/local", "/net"}, {true, false}, 60s, 200ms, job);
  double took = seconds_since(start);
  EXPECT_EQ(slots[0], 1);
  EXPECT_FALSE(slots[1].has_value());
  EXPECT_GE(took, 0.19);
  EXPECT_LT(took, 30.0);

  // A silent required path holds the wait past the short limit, and the wait
  // ends when it answers rather than at the long limit.
  std::thread releaser([&] {
    std::this_thread::sleep_for(600ms);
    local.release();
  });
  start = Clock::now();
  slots = probe_until<int>("t-until", {"/local-slow", "/net"}, {true, false}, 60s, 100ms, job);
  took = seconds_since(start);
  releaser.join();
  EXPECT_EQ(slots[0], 1);
  EXPECT_FALSE(slots[1].has_value());
  EXPECT_GE(took, 0.55);
  EXPECT_LT(took, 30.0);

  // A required path that never answers ends the wait at the long limit.
  Gate never;
  start = Clock::now();
  slots = probe_until<int>("t-until-never", {"/x"}, {}, 300ms, 10ms, [&](const std::string&) {
    never.wait();
    return 1;
  });
  took = seconds_since(start);
  EXPECT_FALSE(slots[0].has_value());
  EXPECT_GE(took, 0.29);
  network.release();
  never.release();
}

}  // namespace
