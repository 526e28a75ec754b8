// Child processes: argument lists only, never a shell string.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cancel.hpp"

namespace support {

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised after a child ended because the user pressed Ctrl-C (or the process was told to stop
// with another stop signal, see install_interrupt_handling) while it ran. The entry ends the
// process by that signal once it has printed the notice (end_by_signal), so that its status is
// 128 + the signal number; the notice starts on a line of its own, after the "^C" the terminal
// echoed. `typed_at_child_group`: the key was typed at a group the run had given the terminal to
// (the agent's job, the group an interactive shell made), which it reached alone.
class Interrupted : public Cancelled {
 public:
  explicit Interrupted(int signal_number = 2, bool typed_at_child_group = false)
      : Cancelled("\nAborted!", 128 + signal_number),
        signal_(signal_number),
        typed_at_child_group_(typed_at_child_group) {}
  int signal_number() const { return signal_; }
  bool typed_at_child_group() const { return typed_at_child_group_; }

 private:
  int signal_;
  bool typed_at_child_group_;
};

// Ends the process by the signal that stopped the run, as any program that signal stops ends, so
// that a parent sees a death by it (a shell then stops its command list or loop on SIGINT): its
// default action back, no core written (SIGQUIT's default dumps one), and the signal raised again.
// A key typed at a group the run had given the terminal to goes to the run's own process group,
// which the terminal would have given it to had the run kept the terminal: a shell without job
// control waiting there, or a pipe's reader, learns of it as it would for any program. Returns
// only where the signal is none of the stop signals, or one found ignored at the start, which
// never ends the run: the caller then exits with 128 + its number.
void end_by_signal(const Interrupted& stop) noexcept;

struct ProcResult {
  int status = 0;  // exit code, or minus the signal number when a signal ended the child
  std::string out;
  std::string err;
  // Bytes left out at the front of each stream when only its tail was kept.
  std::size_t out_dropped = 0;
  std::size_t err_dropped = 0;
  // A bound child whose keeper someone else killed: the processes that the keeper's end handed to
  // this process and that had left the child's group, so that they may be the child's helpers
  // yet cannot be told from other processes handed here. They are left running.
  std::vector<int> left_running;
  // A child run with a time limit (run_capture_detached) that was ended for taking longer.
  bool timed_out = false;
};

// Looks a program up on PATH the way a shell does (a name with "/" is taken as is).
std::optional<std::string> which(std::string_view name);

enum class Stdin { Inherit, Null };

// How long a captured child and what it starts may last, and what a stop ends.
//   Own:       the child's output is read to its end, however long processes it started keep
//              the streams open (run_capture_output reads only until the child ends), and
//              nothing it leaves running is touched. A stop ends the
//              child and what it started, except what detached itself into a session of its
//              own (a server an editor starts, a credential helper git starts).
//   WithinRun: neither the child nor its helpers outlive the run or hold it. The child runs
//              under a keeper, a process of this program's that is its parent and the
//              subreaper of everything it starts, so what descends from the child is known
//              however it detached and after the child has gone, and nothing else is taken
//              for it (the workers an earlier editor's server detaches meanwhile are handed to
//              this process, not to the keeper). A stop signal sent to the keeper reaches the
//              run as if sent to this process; the keeper stands in a process group of its own
//              and never stops for job control, so that nothing sent to the run's group or the
//              child's reaches it. The child runs in a process group of its own (its job, as a
//              shell would say), so that what its processes send to their group stays theirs.
//              The job holds the terminal's foreground while it runs, when this process's group
//              holds it, and what the terminal gives the job reaches the run as it did before:
//              Ctrl-C or Ctrl-\ stops the run, a hang-up too. The run and the job are one job
//              to whatever started the run: when the child stops (Ctrl-Z, a read from the
//              terminal in the background, a stop it sends its group), the run stops with it:
//              with its whole process group where it is its terminal's job (in front, or having
//              given the foreground to the child's job), so that the shell sees its job stopped
//              and takes the terminal back; alone in its terminal's background; not at all
//              without a terminal, where whoever started the run is never stopped by the child
//              and whoever stopped the child continues it. When the run is continued (`fg`,
//              `bg`) the job goes on, in front again where the run is. The child may stop so
//              even before its program runs, and the run, free meanwhile, stops with it then
//              too. Once the child has exited, whatever it started and left
//              running gets a grace to finish, its streams still read meanwhile; what is left
//              after it is asked to stop and, after a shorter grace, killed, and its streams
//              are no longer read. The same happens on every way out of the call; a stop ends
//              the child and every process it started, detached or not, and so does the end of
//              the job's leader, as a stop by the signal that ended it. Killed outright, even
//              with its whole process group, this process can do none of that: the keeper
//              learns of it by a parent-death signal, hands the terminal's foreground back to
//              the run's group where the job held it, and kills everything under it at once
//              before it goes. When the keeper is killed, this process ends what is left of the
//              child's group, and names what had left the group (ProcResult::left_running). It
//              must be called from the main thread (ProcessError otherwise), whose end the
//              parent-death signals follow.
// Processes that were under this one before the child started are never the child's.
enum class Lifetime { Own, WithinRun };

// Runs argv[0] (searched on PATH) in the current folder, capturing both output streams without
// deadlock. Throws ProcessError when the program cannot be started (text names the program and
// the reason), Interrupted when Ctrl-C arrived while it ran. With `keep_tail`, only the last
// `keep_tail` bytes of each stream are kept (the rest is read and counted, not held), so a
// child's output costs bounded memory however long it is. Every child (here and below) is started
// without holding the run: before its program runs as after, the run takes a stop signal, and a
// Ctrl-Z that stops the child on its way there stops the run with it.
ProcResult run_capture(const std::vector<std::string>& argv, Stdin in = Stdin::Null,
                       std::optional<std::size_t> keep_tail = std::nullopt,
                       Lifetime lifetime = Lifetime::Own);

enum class Stdio { Inherit, Null };
// Runs with the terminal's streams (or all three on /dev/null); returns the status as above. A
// stop ends the child as for Lifetime::Own. Whatever the child did with the terminal, this
// process takes its foreground back afterwards where it held it, and its settings as they were
// kept (keep_terminal_settings), as after every child. A child that made a group of its own and
// took the terminal (an interactive bash) gets the terminal's keys alone: when the interrupt or
// quit key ends it there, the run is stopped by that key as if it had reached it too (Interrupted),
// what the child left running ending as on any stop.
int run_inherit(const std::vector<std::string>& argv, Stdio io = Stdio::Inherit);

// Variables for one child only, set over this process's environment (one of the same name there
// is replaced in the child's copy): a setting that concerns that child alone never changes the
// environment of the whole process, where every other child would inherit it too.
using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// How long a captured child's output is read: to its end, whoever holds the stream meanwhile (the
// text the program reads, whole, as a shell's $(...) reads it); or until the child has ended, what
// the stream holds at that moment included, as a terminal shows a program's output and the
// program is done when it ends: a process it left running that still holds the stream (a hook's
// job in the background) neither holds the call nor is touched, and what it writes later is not
// read. (Where the system gives no watch on a process's end, the output is read to its end.)
enum class ReadUntil { EndOfOutput, ChildEnds };

// run_capture and run_inherit with `input` as the child's standard input (and `env` in its
// environment). The bytes wait in an unlinked temporary file, so any amount is handed over whole
// (a NUL included) and a child that reads little or nothing never holds the run. The output is
// read as `until` says.
ProcResult run_capture_input(const std::vector<std::string>& argv, std::string_view input,
                             const ChildEnv& env = {},
                             ReadUntil until = ReadUntil::EndOfOutput);
int run_inherit_input(const std::vector<std::string>& argv, std::string_view input,
                      const ChildEnv& env = {});
// run_capture with `env` in the child's environment.
ProcResult run_capture_env(const std::vector<std::string>& argv, const ChildEnv& env,
                           Stdin in = Stdin::Null);

// What a child's captured output is handed to as it comes, a chunk at a time, besides being kept.
using OutputSeen = std::function<void(std::string_view chunk)>;
// run_capture_env with only standard output captured, standard input inherited: the child's
// standard error is this process's own, where what the child says to the user (its progress, its
// questions' words, what the programs it runs say) shows as it says it, while its output proper
// (a report in a machine's format) is read, and handed to `seen` as it comes. Output handed to
// `seen` is not kept (ProcResult::out stays empty, out_dropped counts it), so a child that writes
// without end costs no memory here. The output is read until the child ends, as a terminal would
// show it (ReadUntil::ChildEnds).
ProcResult run_capture_output(const std::vector<std::string>& argv, const ChildEnv& env = {},
                              const OutputSeen& seen = {});

// A child kept away from the terminal and bounded in time, for a question whose answer is worth
// waiting for only so long: run_capture's Lifetime::WithinRun (nothing it starts outlives the run,
// a stop or a kill of the run ends it all), with its standard input on /dev/null and in a session
// of its own, so that neither it nor anything it starts has a terminal to ask on (a password
// prompt fails at once instead), `env` set over this process's environment. Once `limit` has
// passed, it and everything it started are ended as on a stop (asked, then killed after the
// grace) and the result says so (timed_out); its status is then that of its end.
ProcResult run_capture_detached(const std::vector<std::string>& argv, const ChildEnv& env,
                                std::chrono::milliseconds limit);

// run_capture, with a non-zero status raised as ProcessError naming the argument list and status
// (subprocess's check=True).
ProcResult run_capture_checked(const std::vector<std::string>& argv, Stdin in = Stdin::Null);

// Hands the terminal to an interactive child until it ends: its streams are the terminal's, it is
// bound to the run as for Lifetime::WithinRun while it runs, and Ctrl-C (and Ctrl-\) typed at the
// terminal is the child's to handle while this process keeps waiting, as system() leaves it; the
// same signals sent by a process (kill, timeout, a supervisor) end the run as any stop does.
// When the child ends by itself, what it left running (a server it was asked to start) is left
// running, as if the child had been run directly; a stop or a kill of the run ends it all. Gives
// the status as above and what may be left running (nothing is captured); throws ProcessError
// when the program cannot be started, Interrupted for any other stop signal that ends the run.
ProcResult run_foreground(const std::vector<std::string>& argv);

// Runs `command_line` through the interactive shell `shell` (`shell -i -c`, so that the user's
// aliases are known) on the terminal's streams, bound to the run as for Lifetime::WithinRun, as
// one job with the run, and gives its exit status (minus the signal that ended it). A shell with
// job control of its own would give each program it runs a process group of its own, where the
// run would never hear of what the terminal gives it; so the shell leads the job's group itself,
// with the run's leader in it, and runs the command with its job control off, every program of it
// in that group; the shell reads the command as `shell -i -c` alone would (shell_job_line). What
// the terminal gives the group reaches the run as for any bound child: Ctrl-C or Ctrl-\ typed
// there stops the run ("Aborted!", ended by that signal), and a Ctrl-Z stops the programs the
// command runs, the shell (which ignores it itself) and the run's whole job with them, `fg`
// continuing them all; after `bg`, a program of the command, or the shell, that reads the terminal
// stops the run again, as any job reading from the background. The same signals sent by a process
// to a program of the command are that program's business, as in any shell: the command goes on,
// or not, as the shell says, and its status says how it ended. A stop of the run holds the shell
// (stopped) while the programs it runs end, so that it starts nothing more and hangs none of them
// up before they have had their say, and then hangs it up. Throws ProcessError when the shell
// cannot be started, Interrupted for a stop.
int run_in_interactive_shell(const std::string& shell, const std::string& command_line);

// shlex.quote / shlex.join.
std::string shell_quote(std::string_view word);
std::string shell_join(const std::vector<std::string>& words);

// Description of a failed child in the form "Command '[...]' returned non-zero exit status N."
std::string describe_failure(const std::vector<std::string>& argv, int status);

// The terminal's settings as the run found them. keep_terminal_settings notes them the first time
// it finds the controlling terminal with this process's group in front (it is called before each
// child starts, the first moment anything could change them); restore_terminal_settings puts
// them back where a child left them changed (an editor ended by a stop in raw mode, an agent that
// crashed in raw mode), after every child and on every way out. Both leave a terminal alone while
// this process is in its background, where it is another program's.
// restore_terminal_settings makes only async-signal-safe calls, so the stop handler uses it too.
void keep_terminal_settings() noexcept;
void restore_terminal_settings() noexcept;

// Installs the handling of the stop signals (called once from main): SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM all stop a run the same way. On such a signal the child
// that runs and what it started (as its Lifetime says) get the stop once, a terminal's Ctrl-C
// counting as given to those it reached; after a short grace whatever is left of them is sent
// SIGTERM (where the stop was another signal), so that a full-screen program that takes Ctrl-C for
// a key of its own still puts the terminal back, and after a further grace whatever is left is
// killed, so that nothing of a run outlives it; what the run did not start is left alone.
// SIGPIPE and SIGXFSZ are ignored: a write to a closed output or past the file-size limit then
// fails like any failed write (EPIPE, EFBIG), and the run goes on or ends through its own
// clean-up instead of being killed half-way through a save (children start with the defaults
// again). A signal found ignored here (SIGHUP under `nohup`, SIGINT and SIGQUIT for a command a
// shell without job control runs in the background) stays ignored, for the run and its children.
void install_interrupt_handling();
// Blocks the stop signals in the calling thread for its lifetime, for code that must not be
// interrupted between two steps; the mask from before is given back afterwards.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  // The mask from before, in which the signals arrive again (for ppoll and the like).
  const sigset_t* waiting_mask() const { return &old_; }

 private:
  sigset_t old_;
};
// While one lives, this process being continued (`fg` or `bg` after a stop, a read from the
// terminal's background that stopped it) is noted, and a wait then wakes (EINTR), so that a
// question waiting for its answer can ask again, as a shell redraws its prompt after `fg`: what it
// had shown has scrolled away under the shell's lines meanwhile. The handling of SIGCONT from
// before is put back at its end.
class ContinueNotice {
 public:
  ContinueNotice();
  ~ContinueNotice();
  ContinueNotice(const ContinueNotice&) = delete;
  ContinueNotice& operator=(const ContinueNotice&) = delete;
  // Whether this process was continued since the notice began or was last asked.
  bool continued();

 private:
  struct sigaction old_;
};
// True once Ctrl-C (or another stop signal) arrived (cleared by the caller that handles it).
bool interrupt_pending();
void clear_interrupt();

// While one of these lives, Ctrl-C only sets the pending flag and the code in its scope turns it
// into Interrupted (run_capture and run_inherit hold one while a child runs; console reads hold
// one while waiting for a line). Outside every such scope the handler prints "Aborted!" on
// standard error and ends the process by the signal at once, as end_by_signal does.
class InterruptCheckpoint {
 public:
  InterruptCheckpoint();
  ~InterruptCheckpoint();
  InterruptCheckpoint(const InterruptCheckpoint&) = delete;
  InterruptCheckpoint& operator=(const InterruptCheckpoint&) = delete;
};
// Throws Interrupted (clearing the flag) when Ctrl-C is pending.
void check_interrupt();

// A file that is removed if a stop signal ends the process at once (outside every
// InterruptCheckpoint, where no destructor runs): a run's scratch files, a temporary being
// written. It is the name `name` of the folder open as `folder`, which is held (a descriptor of
// its own) while the object lives, and unlinked from that folder, never looked up by a path again:
// what the folder's path leads to by then does not matter. Afterwards the file is left alone.
// Registration is best effort (a fixed number of places), from any thread, while a stop may end
// the process on another: a place given up meanwhile never leads the removal to another folder.
class RemoveOnAbort {
 public:
  RemoveOnAbort() = default;
  RemoveOnAbort(int folder, std::string_view name);
  ~RemoveOnAbort();
  RemoveOnAbort(RemoveOnAbort&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  RemoveOnAbort& operator=(RemoveOnAbort&& other) noexcept;
  RemoveOnAbort(const RemoveOnAbort&) = delete;
  RemoveOnAbort& operator=(const RemoveOnAbort&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace support
