// Independent work items done on several threads while their results are used one after another
// in list order, so that what the results lead to (files written, log lines) comes out exactly as
// a run doing one item after another leaves it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/process.hpp"

namespace support {

// The cores this process may run on (its CPU affinity), at least one.
unsigned available_cores();

// How many of `wanted` workers fit under the process's address-space limit (ulimit -v) when an
// item takes up to `item_bytes`: `wanted` without a limit, 1 (the calling thread alone) where no
// more fit. Each worker thread keeps its stack and, with glibc, a heap of its own that reserves
// 64 MiB of address space, for as long as the process lives, besides its item; the calling thread
// keeps room for one item, so that one made again alone gets it.
unsigned workers_within_address_space(unsigned wanted, std::uint64_t item_bytes);

struct PoolPlan {
  unsigned workers = 1;  // threads doing the items (no more than there are runs)
  // Items a worker takes at a time: small items cost less than waking a thread for each.
  std::size_t run = 1;
  // Workers hold back while the finished items waiting for their turn weigh more than this,
  // which bounds what they hold.
  std::uint64_t held_budget = 0;
};

// Does items 0 .. count-1 on `plan.workers` threads and hands each result to `take(i, result)` on
// the calling thread, strictly in list order.
// - `start_worker()` is called once on each worker thread and returns the callable that does an
//   item there (`result = work(i)`), so a worker can keep its own state from item to item. When it
//   throws, every item that worker takes fails with that error.
// - `weigh(result)` is the result's share of the budget while it waits.
// - An item that throws fails; the first failure in list order is raised again here, when its turn
//   comes, after every item before it was taken, and nothing after it is taken. An exception from
//   `take` ends the run the same way. Workers are stopped and joined before this returns or throws.
// - From an item whose result, done next to others, asks `again_alone(result)` (it ran short of
//   something the others may have taken), the workers are stopped and what they did after it is
//   dropped; that item and every one after it are done again on the calling thread, one at a
//   time, with a callable of its own from `start_worker()`, and taken as they are. The same
//   happens from the first item when not one worker can be started (no memory for its stack, a
//   limit on threads); workers that cannot be started leave their share to those that could.
// Long because the workers, the taker and the budget share one set of counters.
struct NeverAlone {
  template <class Done>
  bool operator()(const Done&) const {
    return false;
  }
};

template <class StartWorker, class Weigh, class Take, class AgainAlone = NeverAlone>
void run_in_list_order(std::size_t count, const PoolPlan& plan, StartWorker start_worker,
                       Weigh weigh, Take take, AgainAlone again_alone = {}) {
  using Work = std::invoke_result_t<StartWorker&>;
  using Done = std::invoke_result_t<Work&, std::size_t>;
  const std::size_t per_run = std::max<std::size_t>(1, plan.run);
  struct Slot {
    std::optional<Done> done;
    std::exception_ptr error;
  };
  struct Run {
    std::vector<Slot> slots;
    std::uint64_t held = 0;
    std::atomic<bool> ready{false};
  };
  const std::size_t runs_count = (count + per_run - 1) / per_run;
  std::vector<Run> runs(runs_count);
  // Made here, so that a worker takes no memory but for its items, whose failures are theirs.
  for (std::size_t r = 0; r < runs_count; ++r)
    runs[r].slots.resize(std::min(count, (r + 1) * per_run) - r * per_run);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> held{0};
  std::atomic<bool> stop{false};
  // Moves on whenever a worker held back may go on: room was made, or the run is over. `held`
  // itself would not do: once the taker stops at a failure it no longer changes, and it may come
  // back to the very value a waiting worker last saw.
  std::atomic<std::uint64_t> room{0};
  auto make_room = [&] {
    room.fetch_add(1);
    room.notify_all();
  };

  auto work = [&] {
    std::optional<Work> item_work;
    std::exception_ptr broken;
    try {
      item_work.emplace(start_worker());
    } catch (...) {
      broken = std::current_exception();
    }
    for (;;) {
      for (;;) {
        const std::uint64_t seen = room.load();
        if (held.load() <= plan.held_budget || stop.load()) break;
        room.wait(seen);
      }
      const std::size_t r = next.fetch_add(1);
      if (r >= runs_count || stop.load()) return;
      Run& run = runs[r];
      const std::size_t end = std::min(count, (r + 1) * per_run);
      for (std::size_t i = r * per_run; i < end; ++i) {
        Slot& slot = run.slots[i - r * per_run];
        try {
          if (broken) std::rethrow_exception(broken);
          slot.done.emplace((*item_work)(i));
          run.held += weigh(static_cast<const Done&>(*slot.done));
        } catch (...) {
          slot.error = std::current_exception();
          break;  // the taker stops here; later items of the run are not needed
        }
      }
      held.fetch_add(run.held);
      run.ready.store(true);
      run.ready.notify_one();
    }
  };

  std::vector<std::thread> threads;
  auto finish = [&] {
    stop.store(true);
    make_room();
    for (auto& t : threads) t.join();
    threads.clear();
  };
  // Items `from` on, one after another on this thread.
  auto alone_from = [&](std::size_t from) {
    Work alone = start_worker();
    for (std::size_t i = from; i < count; ++i) {
      Done done = alone(i);
      take(i, done);
    }
  };
  std::optional<std::size_t> again_from;
  try {
    const std::size_t workers = std::min<std::size_t>(runs_count, std::max(1u, plan.workers));
    {
      // The workers start with the stop signals blocked, so that a stop is always handled on this
      // thread: where it holds them off for a moment (a temporary made but not yet registered for
      // removal), no worker ends the process meanwhile.
      const StopSignalsBlocked workers_never_stop;
      for (std::size_t t = 0; t < workers; ++t) {
        try {
          threads.emplace_back(work);
        } catch (...) {
          break;  // the threads started take its share
        }
      }
    }
    if (threads.empty() && count > 0) again_from = 0;
    for (std::size_t r = 0; r < runs_count && !again_from; ++r) {
      Run& run = runs[r];
      run.ready.wait(false);
      for (std::size_t k = 0; k < run.slots.size(); ++k) {
        Slot& slot = run.slots[k];
        if (slot.error) std::rethrow_exception(slot.error);
        if (!slot.done) break;
        if (again_alone(static_cast<const Done&>(*slot.done))) {
          again_from = r * per_run + k;
          break;
        }
        take(r * per_run + k, *slot.done);
        slot.done.reset();
      }
      if (again_from) break;
      held.fetch_sub(run.held);
      make_room();
      std::vector<Slot>().swap(run.slots);
    }
    if (again_from) {
      finish();
      runs.clear();
      alone_from(*again_from);
      return;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace support
