#include "env/signals.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "errors.hpp"
#include "terminal.hpp"

namespace dorvy::env {

namespace {

// Never destroyed: the watching thread may use it while the main thread ends the process.
struct Children {
  std::mutex mutex;
  std::condition_variable never;
  std::set<pid_t> running;
  bool ending = false;
};

Children& children() {
  static Children* state = new Children;
  return *state;
}

// The thread waits here until the watching thread ends the process.
[[noreturn]] void wait_for_the_end(std::unique_lock<std::mutex>& lock) {
  while (true) children().never.wait(lock);
}

[[noreturn]] void raise_wait_error() {
  throw OSError(std::string("waitpid: ") + std::strerror(errno));
}

bool has_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child for its owner to reap.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // already reaped
  }
  return info.si_pid != 0;
}

// Passes the signal on, waits until every child has ended, erases and flushes, and ends.
[[noreturn]] void end_on(const sigset_t& signals) {
  siginfo_t info{};
  int signal = -1;
  while ((signal = ::sigwaitinfo(&signals, &info)) < 0) {
  }
  Children& state = children();
  {
    std::unique_lock lock(state.mutex);
    state.ending = true;
    // Ctrl-C and the like from the terminal reached the whole process group already.
    if (info.si_code != SI_KERNEL) {
      for (pid_t pid : state.running) ::kill(pid, signal);
    }
    // Owners that are waiting reap their children meanwhile; those they have not reaped yet
    // are tested without being reaped. A second signal ends the children that hold out.
    bool killing = false;
    while (true) {
      bool all_ended = true;
      for (pid_t pid : state.running) {
        if (has_ended(pid)) continue;
        all_ended = false;
        if (killing) ::kill(pid, SIGKILL);
      }
      if (all_ended) break;
      lock.unlock();
      const timespec pause{0, 10'000'000};
      killing = ::sigtimedwait(&signals, nullptr, &pause) > 0;
      lock.lock();
    }
  }
  Terminal::standard_output().close();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(128 + signal);
}

}  // namespace

void handle_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  // Blocked here, the signals stay blocked in every thread started later and are taken only by
  // sigwaitinfo; children get an empty mask when they start.
  if (int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    throw OSError(std::string("pthread_sigmask: ") + std::strerror(error));
  }
  std::thread(end_on, signals).detach();
}

namespace running_children {

pid_t start(const std::function<pid_t()>& spawn) {
  Children& state = children();
  std::unique_lock lock(state.mutex);
  if (state.ending) wait_for_the_end(lock);
  pid_t pid = spawn();
  state.running.insert(pid);
  return pid;
}

std::optional<int> reap_if_ended(pid_t pid) {
  Children& state = children();
  std::unique_lock lock(state.mutex);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) < 0) {
    if (errno != EINTR) raise_wait_error();
  }
  if (done == 0) return std::nullopt;
  state.running.erase(pid);
  if (state.ending) wait_for_the_end(lock);
  return status;
}

int reap_when_ended(pid_t pid) {
  // Waiting without reaping keeps the pid ours, so that no signal can reach a stranger that
  // was given it after us.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) raise_wait_error();
  }
  while (true) {
    if (auto status = reap_if_ended(pid)) return *status;
  }
}

}  // namespace running_children

}  // namespace dorvy::env
