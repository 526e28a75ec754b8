// A child bound to the run, as a shell would run a job: in a process group of its own led by a
// process of this program's, under a keeper that is its parent and the subreaper of all it
// starts, with job control (Ctrl-Z, fg, bg) handled for it while it runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace support::detail {

// The process group of the child bound to the run while it runs (its job, see JobGroup): its
// leader's process id, which is the group's id; 0 when there is none.
extern volatile std::sig_atomic_t g_job;

// Whether `info` is a signal that the leader of the job passes on: one the terminal gave the job.
bool from_job_leader(const siginfo_t* info);

// A bound child's own process group, its job as a shell would say: what its processes send to
// their group reaches only them, never the run. Its leader is a process of this program's
// (lead_job). While the job lives, this process handles job control for it as a shell does.
class JobGroup {
 public:
  // The job of the child `argv` (named in a failure to start it).
  explicit JobGroup(const std::vector<std::string>& argv);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  pid_t id() const { return leader_; }

 private:
  static constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
  pid_t leader_ = -1;
  struct sigaction old_[std::size(kJobSignals)] {};
};

// Starts a child bound to the run (Lifetime::WithinRun) in the process group `job`, with its
// output on `out_fd` and `err_fd` (the terminal's when -1), under a keeper of its own: a forked
// copy of this process that is the child's parent and the subreaper of all it starts. Returns
// the keeper, and the pipe on which it reports. posix_spawn can do none of this, so this forks.
std::pair<pid_t, int> spawn_kept(const std::vector<std::string>& argv, Stdin in, int out_fd,
                                 int err_fd, pid_t job);

}  // namespace support::detail
