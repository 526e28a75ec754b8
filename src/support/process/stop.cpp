// The stop signals: their handler, the files it removes when it ends the process at once, and the
// places that turn a stop into Interrupted instead.
#include "support/process/stop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "support/process.hpp"
#include "support/process/job.hpp"
#include "support/process/shared.hpp"

namespace support {
namespace detail {

void add_stop_signals(sigset_t* set) {
  for (int sig : kStopSignals) sigaddset(set, sig);
}

bool ignored_at_start(int sig) noexcept {
  return sigismember(&g_shared.ignored_at_start, sig) == 1;
}

void add_job_stop_signals(sigset_t* set) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(set, sig);
}

void add_job_control_signals(sigset_t* set) {
  add_job_stop_signals(set);
  sigaddset(set, SIGCONT);
}

namespace {

bool is_stop_signal(int sig) noexcept {
  for (int stop : kStopSignals)
    if (stop == sig) return true;
  return false;
}

// Notes a stop: by `sig`, typed at the terminal or not, reaching `group`. A second stop keeps the
// first one's number: the run is already stopping for it.
void note_stop(int sig, bool typed, pid_t group) noexcept {
  if (!g_shared.stop_pending) {
    g_shared.stop_signal = sig;
    g_shared.stop_typed = typed;
    g_shared.stop_typed_at = group;
  }
  g_shared.stop_pending = 1;
}
}  // namespace

int passed_on(int sig) {
  if (sig == SIGINT && g_shared.keys_to_child) return SIGTERM;
  return (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ? sig : SIGTERM;
}

void stop_as_if(int sig) noexcept { note_stop(sig, false, ::getpgrp()); }

void stop_by_key_at(int sig, pid_t group) noexcept { note_stop(sig, true, group); }

void throw_if_interrupted() {
  if (g_shared.stop_pending) {
    g_shared.stop_pending = 0;
    throw Interrupted(g_shared.stop_signal,
                      g_shared.stop_typed && g_shared.stop_typed_at != ::getpgrp());
  }
}

void end_by(int sig, bool to_own_group) noexcept {
  if (!is_stop_signal(sig) || ignored_at_start(sig)) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // SIGQUIT's default action writes a core file. A limit of 0 keeps it from the file system; a
  // process that may not be dumped is not handed to a core handler program either, which would
  // otherwise take it whatever the limit says.
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  if (to_own_group)
    ::kill(-::getpgrp(), sig);
  else
    ::kill(::getpid(), sig);
  // Blocked here while a handler of it runs: it arrives, and ends the process, once let in.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace detail

namespace {

using namespace detail;

// The files to remove when a signal ends the process at once (RemoveOnAbort): each a name in a
// folder held open for the purpose, so that the name goes from the folder it was made in,
// whatever the folder's path leads to by then. Places are taken and given up from any thread
// while the handler may run on another: a place's name is written while its descriptor is -1,
// and its descriptor is set to -1 before it is closed. Once the handler has begun to end the
// process it may be using any descriptor it found, so from then on none is closed (the process
// ends in a moment): the handler never reaches a descriptor number that has come to name another
// folder meanwhile.
struct AbortPlace {
  std::atomic<bool> taken{false};
  std::atomic<int> folder{-1};
  char name[NAME_MAX + 1];
};
constexpr int kAbortPlaces = 64;
AbortPlace g_abort_places[kAbortPlaces];
std::atomic<bool> g_aborting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void release(int place) {
  if (place < 0) return;
  AbortPlace& p = g_abort_places[place];
  const int folder = p.folder.exchange(-1);
  if (g_aborting.load()) return;
  if (folder >= 0) ::close(folder);
  p.taken.store(false);
}

void on_stop_signal(int sig, siginfo_t* info, void*) {
  const bool key = sig == SIGINT || sig == SIGQUIT;
  const bool typed = key && info != nullptr && info->si_code == SI_KERNEL;
  // What the terminal gave the job while it held the foreground, passed on by its leader.
  const bool to_job = from_job_leader(info);
  if (g_shared.keys_to_child && key && (typed || to_job)) return;
  note_stop(sig, typed || to_job, to_job ? pid_t{g_shared.job_group} : ::getpgrp());
  if (g_shared.checkpoints == 0) {
    g_aborting.store(true);
    for (const AbortPlace& place : g_abort_places) {
      const int folder = place.folder.load();
      if (folder >= 0) ::unlinkat(folder, place.name, 0);
    }
    restore_terminal_settings();
    static const char msg[] = "\nAborted!\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    end_by(sig, to_job);
    ::_exit(128 + sig);
  }
}

}  // namespace

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t block;
  sigemptyset(&block);
  add_stop_signals(&block);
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
    sigemptyset(&g_shared.ignored_at_start);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction now {};
      if (sigismember(&changed, sig) == 1 && ::sigaction(sig, nullptr, &now) == 0 &&
          now.sa_handler == SIG_IGN)
        sigaddset(&g_shared.ignored_at_start, sig);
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

void end_by_signal(const Interrupted& stop) noexcept {
  end_by(stop.signal_number(), stop.typed_at_child_group());
}

bool interrupt_pending() { return g_shared.stop_pending != 0; }

void clear_interrupt() { g_shared.stop_pending = 0; }

InterruptCheckpoint::InterruptCheckpoint() { g_shared.checkpoints = g_shared.checkpoints + 1; }
InterruptCheckpoint::~InterruptCheckpoint() { g_shared.checkpoints = g_shared.checkpoints - 1; }

void check_interrupt() { throw_if_interrupted(); }

RemoveOnAbort::RemoveOnAbort(int folder, std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX || name.find('\0') != std::string_view::npos) return;
  for (int i = 0; i < kAbortPlaces; ++i) {
    AbortPlace& place = g_abort_places[i];
    bool free = false;
    if (!place.taken.compare_exchange_strong(free, true)) continue;
    // A descriptor of its own: the caller's may be closed or reused while this one is registered.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
      place.taken.store(false);
      return;
    }
    std::memcpy(place.name, name.data(), name.size());
    place.name[name.size()] = '\0';
    place.folder.store(held);
    slot_ = i;
    return;
  }
}

RemoveOnAbort::~RemoveOnAbort() { release(slot_); }

RemoveOnAbort& RemoveOnAbort::operator=(RemoveOnAbort&& other) noexcept {
  if (this != &other) {
    release(slot_);
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

namespace {
void on_continued(int) { g_shared.continued = 1; }
}  // namespace

ContinueNotice::ContinueNotice() {
  g_shared.continued = 0;
  struct sigaction sa {};
  sa.sa_handler = on_continued;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read stopped in the terminal's background must come back to ask again.
  sa.sa_flags = 0;
  ::sigaction(SIGCONT, &sa, &old_);
}

ContinueNotice::~ContinueNotice() { ::sigaction(SIGCONT, &old_, nullptr); }

bool ContinueNotice::continued() {
  if (!g_shared.continued) return false;
  g_shared.continued = 0;
  return true;
}

detail::TerminalKeysToChild::TerminalKeysToChild() : before_(g_shared.keys_to_child) {
  g_shared.keys_to_child = 1;
}
detail::TerminalKeysToChild::~TerminalKeysToChild() { g_shared.keys_to_child = before_; }

}  // namespace support
