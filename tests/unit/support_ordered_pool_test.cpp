#include "support/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
