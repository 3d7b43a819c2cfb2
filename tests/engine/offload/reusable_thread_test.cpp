#include "engine/offload/reusable_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "support/gate.h"

namespace offload_core::offload {
namespace {

std::thread::id run_and_wait(ReusableThread& t) {
  auto done = std::make_shared<std::promise<std::thread::id>>();
  auto id = done->get_future();
  t.run([done] { done->set_value(std::this_thread::get_id()); });
  return id.get();
}

TEST(ReusableThread, RunsTaskAfterTaskOnOneThread) {
  ReusableThread t;
  const auto first = run_and_wait(t);
  EXPECT_NE(first, std::this_thread::get_id());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run_and_wait(t), first) << i;
}

// A task blocked in a drive that does not answer must not hold up the next
// one: it runs on a thread of its own, and the blocked thread is left.
TEST(ReusableThread, ATaskNeverWaitsBehindABlockedOne) {
  auto gate = std::make_shared<velk::test::Gate>();
  auto blocked_on = std::make_shared<std::promise<std::thread::id>>();
  auto blocked_id = blocked_on->get_future();
  {
    ReusableThread t;
    t.run([gate, blocked_on] {
      blocked_on->set_value(std::this_thread::get_id());
      gate->wait();
    });
    const auto stuck = blocked_id.get();
    EXPECT_NE(run_and_wait(t), stuck);
  }  // dropping the object does not wait for the blocked task
  gate->release();
}

}  // namespace
}  // namespace offload_core::offload
