/*
 * Sizes the worker pool: the cores the process may use, and how many workers fit under the
 * address-space limit once each thread's stack, its own heap reservation and one item are counted.
 */
#include "support/ordered_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace support {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the cores this process may run on; hardware_concurrency may
  // report 0, hence the max with 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// What glibc reserves for each thread's own heap on a 64-bit system (HEAP_MAX_SIZE).
constexpr std::uint64_t kThreadHeapBytes = std::uint64_t{64} << 20;

std::uint64_t thread_stack_bytes() {
  std::size_t size = std::size_t{8} << 20;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size + static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));  // and its guard page
}

// The address space the process may still take, when it has a limit.
std::optional<std::uint64_t> address_space_left() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  unsigned long pages = 0;
  // The first field of statm is the process's whole mapped size in pages, which is what the
  // RLIMIT_AS soft limit is compared against.
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return std::nullopt;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return std::nullopt;
  const std::uint64_t used =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

unsigned workers_within_address_space(unsigned wanted, std::uint64_t item_bytes) {
  if (wanted <= 1) return wanted;
  const std::optional<std::uint64_t> left = address_space_left();
  if (!left) return wanted;
  if (*left <= item_bytes) return 1;
  // One item's room is kept back for the calling thread; e.g. 1 GiB left, 100 MiB items and an 8
  // MiB stack give (1024 - 100) / (8 + 64 + 100) ≈ 5 workers.
  const std::uint64_t fit =
      (*left - item_bytes) / (thread_stack_bytes() + kThreadHeapBytes + item_bytes);
  return fit <= 1 ? 1u : static_cast<unsigned>(std::min<std::uint64_t>(wanted, fit));
}

}  // namespace support
