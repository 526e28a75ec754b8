#include "support/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using support::PoolPlan;

// Runs `count` items that give their own number, failing where `fails(i)`; returns what was
// taken, in the order it was, and the failure raised, if any.
struct Outcome {
  std::vector<std::size_t> taken;
  std::string error;
};
template <class Fails>
Outcome run(std::size_t count, PoolPlan plan, Fails fails, std::size_t fail_taking = SIZE_MAX) {
  Outcome out;
  try {
    support::run_in_list_order(
        count, plan,
        [&] {
          return [&](std::size_t i) {
            if (fails(i)) throw std::runtime_error("item " + std::to_string(i));
            return i;
          };
        },
        [](std::size_t) { return std::uint64_t{1}; },
        [&](std::size_t i, std::size_t& done) {
          EXPECT_EQ(done, i);
          if (i == fail_taking) throw std::runtime_error("taking " + std::to_string(i));
          out.taken.push_back(i);
        });
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  return out;
}

std::vector<std::size_t> upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(SupportOrderedPool, ListOrderAndTheFirstFailureInIt) {
  const auto never = [](std::size_t) { return false; };
  for (const PoolPlan plan : {PoolPlan{1, 1, 0}, PoolPlan{4, 1, 2}, PoolPlan{8, 32, 1000}}) {
    SCOPED_TRACE(std::to_string(plan.workers) + " workers, runs of " + std::to_string(plan.run));
    EXPECT_EQ(run(0, plan, never).taken, upto(0));
    Outcome all = run(500, plan, never);
    EXPECT_EQ(all.taken, upto(500));
    EXPECT_EQ(all.error, "");
    // Later items fail as well, and may be done first: the earliest one in the list is raised.
    Outcome failed = run(500, plan, [](std::size_t i) { return i == 150 || i == 151 || i > 300; });
    EXPECT_EQ(failed.taken, upto(150));
    EXPECT_EQ(failed.error, "item 150");
    Outcome refused = run(500, plan, never, 77);
    EXPECT_EQ(refused.taken, upto(77));
    EXPECT_EQ(refused.error, "taking 77");
  }
}

// A worker that cannot start fails the items it takes, in their turn.
TEST(SupportOrderedPool, WorkerThatCannotStart) {
  std::vector<std::size_t> taken;
  try {
    support::run_in_list_order(
        10, PoolPlan{1, 4, 100},
        []() -> std::size_t (*)(std::size_t) { throw std::runtime_error("no worker"); },
        [](std::size_t) { return std::uint64_t{0}; },
        [&](std::size_t i, std::size_t&) { taken.push_back(i); });
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no worker");
  }
  EXPECT_TRUE(taken.empty());
}

// A failure met while other workers hold back for the budget still ends the run: the workers
// waiting for room are released, not left waiting for a taker that has gone.
TEST(SupportOrderedPool, FailureWhileWorkersHoldBack) {
  const auto start = std::chrono::steady_clock::now();
  Outcome out = run(6, PoolPlan{4, 1, 0}, [](std::size_t i) {
    // The first item fails only once the later ones are done and waiting.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return i == 0;
  });
  EXPECT_TRUE(out.taken.empty());
  EXPECT_EQ(out.error, "item 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// An item that ran short next to others is done again, and so is every item after it, on the
// calling thread once the workers have stopped; what the workers did after it is dropped, and
// the taker still sees each item once, in order.
TEST(SupportOrderedPool, ShortNextToOthersIsDoneAgainAloneWithWhatFollows) {
  struct Done {
    std::size_t i;
    bool on_caller;
  };
  const auto caller = std::this_thread::get_id();
  for (const PoolPlan plan : {PoolPlan{4, 1, 2}, PoolPlan{3, 5, 100}}) {
    std::vector<Done> taken;
    std::atomic<int> callers_workers{0};
    support::run_in_list_order(
        40, plan,
        [&] {
          if (std::this_thread::get_id() == caller) ++callers_workers;
          return [&](std::size_t i) { return Done{i, std::this_thread::get_id() == caller}; };
        },
        [](const Done&) { return std::uint64_t{1}; },
        [&](std::size_t i, Done& done) {
          EXPECT_EQ(done.i, i);
          taken.push_back(done);
        },
        // Item 17 runs short whenever it is done next to others.
        [](const Done& done) { return done.i == 17 && !done.on_caller; });
    ASSERT_EQ(taken.size(), 40u);
    EXPECT_EQ(callers_workers.load(), 1);
    for (const Done& d : taken) EXPECT_EQ(d.on_caller, d.i >= 17) << d.i;
  }
}

// Ends the process with status 0 when `check` holds, run under an address-space limit that
// leaves `room` bytes beyond what the process takes now (for a death test's child).
[[noreturn]] void exit_under_limit(std::uint64_t room, const std::function<bool()>& check) {
  if (!testsupport::limit_address_space(room)) std::_Exit(2);
  std::_Exit(check() ? 0 : 1);
}

// Threads that cannot be had (here, no address space for their stacks) leave their items to the
// workers that could start, or, when none could, to the calling thread.
TEST(SupportOrderedPoolDeathTest, ThreadsThatCannotStartLeaveTheirItemsToOthers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory cannot live under an address-space limit";
#endif
  std::size_t stack = 0;
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_getattr_default_np(&attr), 0);
  ::pthread_attr_getstacksize(&attr, &stack);
  ::pthread_attr_destroy(&attr);
  // Room for half a thread's stack, then for two and a half.
  for (const std::size_t halves : {1, 5}) {
    SCOPED_TRACE(halves);
    std::vector<std::size_t> taken;
    taken.reserve(200);
    std::atomic<unsigned> workers{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    auto check = [&] {
      support::run_in_list_order(
          200, PoolPlan{8, 1, 1000},
          [&] {
            ++workers;
            if (std::this_thread::get_id() == caller) on_caller = true;
            return [](std::size_t i) { return i; };
          },
          [](std::size_t) { return std::uint64_t{1}; },
          [&](std::size_t i, std::size_t& done) {
            if (done == i) taken.push_back(i);
          });
      const bool who = halves == 1 ? on_caller && workers == 1
                                   : !on_caller && workers >= 1 && workers < 8;
      return taken.size() == 200 && who;
    };
    EXPECT_EXIT((exit_under_limit(halves * stack / 2, check)), ::testing::ExitedWithCode(0), "");
  }
}

// Workers are planned to fit under an address-space limit: all of them without one or with
// room to spare, none (the calling thread alone) where not even one item fits besides.
TEST(SupportOrderedPoolDeathTest, WorkersFitUnderTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory cannot live under an address-space limit";
#endif
  constexpr std::uint64_t kItem = std::uint64_t{32} << 20;
  EXPECT_EQ(support::workers_within_address_space(6, kItem), 6u);
  struct Case {
    std::uint64_t room;
    unsigned workers;
  } cases[] = {{kItem / 2, 1}, {std::uint64_t{1} << 40, 6}};
  for (const Case& c : cases) {
    auto check = [&] { return support::workers_within_address_space(6, kItem) == c.workers; };
    EXPECT_EXIT((exit_under_limit(c.room, check)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
