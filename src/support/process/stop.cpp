// The stop signals: their handler, the files it removes when it ends the process at once, and the
// places that turn a stop into Interrupted instead.
#include "support/process/stop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/console.hpp"
#include "support/process.hpp"
#include "support/process/job.hpp"

namespace support {
namespace detail {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_signal = SIGINT;
volatile std::sig_atomic_t g_from_terminal = 0;
volatile std::sig_atomic_t g_terminal_group = 0;

namespace {
// The signals found ignored by install_interrupt_handling; written there only, once.
sigset_t g_ignored_at_start;
}  // namespace

void add_stop_signals(sigset_t* set) {
  for (int sig : kStopSignals) sigaddset(set, sig);
}

bool ignored_at_start(int sig) noexcept { return sigismember(&g_ignored_at_start, sig) == 1; }

void add_job_control_signals(sigset_t* set) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(set, sig);
}

int passed_on(int sig) {
  return (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ? sig : SIGTERM;
}

void stop_as_if(int sig) noexcept {
  if (!g_interrupted) {
    g_signal = sig;
    g_from_terminal = 0;
    g_terminal_group = ::getpgrp();
  }
  g_interrupted = 1;
}

void throw_if_interrupted() {
  if (g_interrupted) {
    g_interrupted = 0;
    throw Interrupted(g_signal);
  }
}

}  // namespace detail

namespace {

using namespace detail;

// How many places are ready to turn a Ctrl-C into Interrupted: a running child, or a read that
// checks the flag. Outside them the handler ends the process itself.
volatile std::sig_atomic_t g_checkpoints = 0;

// The files to remove when a signal ends the process at once (RemoveOnAbort): each a name in a
// folder held open for the purpose, so that the name goes from the folder it was made in,
// whatever the folder's path leads to by then. Each place holds a heap entry or null; the handler
// only reads them.
struct AbortEntry {
  int folder;
  char* name;
};
constexpr int kAbortSlots = 64;
std::atomic<AbortEntry*> g_abort_files[kAbortSlots];
static_assert(std::atomic<AbortEntry*>::is_always_lock_free);

void release(AbortEntry* entry) {
  if (entry == nullptr) return;
  if (entry->folder >= 0) ::close(entry->folder);
  std::free(entry->name);
  delete entry;
}

void on_stop_signal(int sig, siginfo_t* info, void*) {
  // A second signal keeps the first one's number: the run is already stopping for it.
  if (!g_interrupted) {
    g_signal = sig;
    const bool typed =
        (sig == SIGINT || sig == SIGQUIT) && info != nullptr && info->si_code == SI_KERNEL;
    const bool to_job = from_job_leader(info);
    g_from_terminal = typed || to_job;
    g_terminal_group = to_job ? g_job : ::getpgrp();
  }
  g_interrupted = 1;
  if (g_checkpoints == 0) {
    for (auto& slot : g_abort_files) {
      if (const AbortEntry* entry = slot.load()) ::unlinkat(entry->folder, entry->name, 0);
    }
    console::restore_terminal_settings();
    static const char msg[] = "\nAborted!\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(128 + sig);
  }
}

}  // namespace

StopSignalsBlocked::StopSignalsBlocked(bool job_control) {
  sigset_t block;
  sigemptyset(&block);
  add_stop_signals(&block);
  if (job_control) add_job_control_signals(&block);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_);
}

StopSignalsBlocked::~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void install_interrupt_handling() {
  // What the process found at its start: a later call (tests make several) finds this
  // process's own handling.
  static bool looked = false;
  if (!looked) {
    looked = true;
    sigset_t changed;
    sigemptyset(&changed);
    add_stop_signals(&changed);
    add_job_control_signals(&changed);
    sigaddset(&changed, SIGPIPE);
    sigaddset(&changed, SIGXFSZ);
    sigemptyset(&g_ignored_at_start);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction now {};
      if (sigismember(&changed, sig) == 1 && ::sigaction(sig, nullptr, &now) == 0 &&
          now.sa_handler == SIG_IGN)
        sigaddset(&g_ignored_at_start, sig);
    }
  }
  struct sigaction sa {};
  sa.sa_sigaction = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  add_stop_signals(&sa.sa_mask);
  // No SA_RESTART: a blocked read or poll must wake up so the flag is seen. The signal's origin
  // tells a stop typed at the terminal from one sent by kill.
  sa.sa_flags = SA_SIGINFO;
  for (int sig : kStopSignals)
    if (!ignored_at_start(sig)) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#ifdef __linux__
  // Processes whose parent ends before them (the helpers of an editor or of git) stay in this
  // tree, so that a stop can still find and end those of the run it stops (ChildRun says which
  // those are; a bound child's stay under its keeper).
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
}

bool interrupt_pending() { return g_interrupted != 0; }

void clear_interrupt() { g_interrupted = 0; }

InterruptCheckpoint::InterruptCheckpoint() { g_checkpoints = g_checkpoints + 1; }
InterruptCheckpoint::~InterruptCheckpoint() { g_checkpoints = g_checkpoints - 1; }

void check_interrupt() { throw_if_interrupted(); }

RemoveOnAbort::RemoveOnAbort(int folder, std::string_view name) {
  auto* entry = new (std::nothrow) AbortEntry{-1, nullptr};
  if (entry == nullptr) return;
  // A descriptor of its own: the caller's may be closed or reused while this one is registered.
  entry->folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  entry->name = ::strndup(name.data(), name.size());
  if (entry->folder >= 0 && entry->name != nullptr) {
    for (int i = 0; i < kAbortSlots; ++i) {
      AbortEntry* expected = nullptr;
      if (g_abort_files[i].compare_exchange_strong(expected, entry)) {
        slot_ = i;
        return;
      }
    }
  }
  release(entry);
}

RemoveOnAbort::~RemoveOnAbort() {
  if (slot_ >= 0) release(g_abort_files[slot_].exchange(nullptr));
}

RemoveOnAbort& RemoveOnAbort::operator=(RemoveOnAbort&& other) noexcept {
  if (this != &other) {
    if (slot_ >= 0) release(g_abort_files[slot_].exchange(nullptr));
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

}  // namespace support
