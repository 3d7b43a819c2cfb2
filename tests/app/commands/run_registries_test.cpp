/*
 * Checks how a running offload is paused, resumed and stopped through its token. A run calls
 * register_cancel and register_pause, then holds a CancelRegistration whose end takes the token
 * out again. A cancel that comes before its run is remembered for five seconds, and a fake clock
 * tests that without waiting. The registries are shared by the whole process, so token() puts the
 * test's name in front.
 */
#include "app/commands/run_registries.h"

#include <gtest/gtest.h>

#include <thread>

namespace torvel_offload {
namespace {

// A settable clock for the 5-second memory.
RegistryClock::time_point g_now{};
RegistryClock::time_point fake_now() { return g_now; }

class RunRegistries : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = RegistryClock::time_point{} + std::chrono::hours(1);
    set_registry_clock_for_tests(fake_now);
  }
  void TearDown() override { set_registry_clock_for_tests(nullptr); }
  static void advance(double secs) {
    g_now += std::chrono::duration_cast<RegistryClock::duration>(std::chrono::duration<double>(secs));
  }
  static std::string token(const char* name) {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + name;
  }
};

// The limit is exclusive: a cancel 4.9 seconds old still stops the run, one of exactly 5.0 does
// not.
TEST_F(RunRegistries, EarlyCancelAppliesOnlyWhileYoung) {
  cancel_card(token("a"));
  advance(4.9);
  EXPECT_TRUE(register_cancel(token("a"))->load());

  cancel_card(token("b"));
  advance(5.0);
  EXPECT_FALSE(register_cancel(token("b"))->load());
}

// The cancel is only one second old at the new registration, yet it must not count: it came two
// seconds after a run with that token had ended and was meant for that run.
TEST_F(RunRegistries, CancelJustAfterARunEndedIsForgotten) {
  const std::string t = token("t");
  {
    auto flag = register_cancel(t);
    CancelRegistration guard(t, flag, register_pause(t));
  }
  advance(2);
  cancel_card(t);
  advance(1);
  EXPECT_FALSE(register_cancel(t)->load());
  CancelRegistration cleanup(t, nullptr, PauseGate());
}

TEST_F(RunRegistries, PauseResumeAndStopByToken) {
  const std::string a = token("a"), b = token("b");
  auto fa = register_cancel(a);
  auto ga = register_pause(a);
  auto fb = register_cancel(b);
  auto gb = register_pause(b);
  {
    CancelRegistration ra(a, fa, ga), rb(b, fb, gb);
    EXPECT_FALSE(pause_card(token("unknown")));
    EXPECT_TRUE(pause_card(a));
    EXPECT_TRUE(ga.is_paused());
    EXPECT_TRUE(resume_card(a));
    EXPECT_FALSE(ga.is_paused());
    cancel_card(a);
    EXPECT_TRUE(fa->load());
    EXPECT_FALSE(fb->load());
    // Takes no token, so it also stops b, which the cancel of a had left alone.
    cancel_offload();
    EXPECT_TRUE(fb->load());
  }
  EXPECT_FALSE(pause_card(a));
}

TEST_F(RunRegistries, SecondRunWithSameTokenStaysControllable) {
  const std::string t = token("dup");
  auto f1 = register_cancel(t);
  auto g1 = register_pause(t);
  auto first = std::make_unique<CancelRegistration>(t, f1, g1);
  auto f2 = register_cancel(t);
  auto g2 = register_pause(t);
  CancelRegistration second(t, f2, g2);
  // Ending the first run must not remove the entries the second has since put under the same
  // token.
  first.reset();  // the first run ends
  EXPECT_TRUE(pause_card(t));
  EXPECT_TRUE(g2.is_paused());
  cancel_card(t);
  EXPECT_TRUE(f2->load());
}

// Both orders must work: a cancel that comes first is remembered, and one that comes second finds
// the registered flag.
TEST_F(RunRegistries, NoCancelIsLostAgainstARacingRegistration) {
  set_registry_clock_for_tests(nullptr);
  for (int i = 0; i < 3000; ++i) {
    const std::string t = token("race") + std::to_string(i);
    CancelFlag flag;
    std::thread canceller([&] { cancel_card(t); });
    std::thread runner([&] { flag = register_cancel(t); });
    canceller.join();
    runner.join();
    EXPECT_TRUE(flag->load()) << "cancel lost at iteration " << i;
    CancelRegistration done(t, flag, register_pause(t));
    if (!flag->load()) break;
  }
}

}  // namespace
}  // namespace torvel_offload
