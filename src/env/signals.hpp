// How dorvy ends on SIGINT, SIGTERM and SIGHUP: the signal is passed on to every child still
// running; once they have all ended, a live progress display is erased, what was written is
// flushed, and the process ends with 128 + the signal (130 for Ctrl-C). A second signal while
// waiting kills the children that are still running.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

namespace dorvy::env {

// Call once, from the main thread, before any other thread starts. A signal that is ignored
// then (as under nohup) stays ignored, for us and for our children.
void handle_termination_signals();

// The process layer starts and reaps every child through these, so that a signal reaches
// exactly the children still running. Once the process is ending, neither returns: the thread
// waits for the end, so nothing more is started or reported.
namespace running_children {

// Runs `spawn`, which starts a child and returns its pid, and records the child.
pid_t start(const std::function<pid_t()>& spawn);
// The child's wait status once it has ended, which reaps it; no value while it runs.
std::optional<int> reap_if_ended(pid_t pid);
// Waits for the child's end and reaps it; its wait status.
int reap_when_ended(pid_t pid);

}  // namespace running_children

}  // namespace dorvy::env
