// Starting child programs from argument vectors (never through a shell), with their outputs
// inherited or captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unique_fd.hpp"

namespace dorvy::env {

using Args = std::vector<std::string>;
// A whole process environment, name to value.
using ProcessEnv = std::map<std::string, std::string>;

struct ProcessResult {
  Args args;
  int returncode = 0;
  std::optional<std::string> stdout_text;  // absent when not captured
  std::optional<std::string> stderr_text;
};

struct RunOptions {
  bool capture = false;           // collect both outputs instead of inheriting them
  std::optional<ProcessEnv> env;  // the child's whole environment; absent: ours
  bool check = false;             // a non-zero status raises CommandError
};

// Runs `args` to its end. A bare program name is looked up on PATH; one that cannot be found
// raises FileNotFoundError naming it. A child killed by a signal reports 128 + the signal.
ProcessResult run_process(const Args& args, const RunOptions& options = {});

// Bytes collected from a pipe, kept in pieces while they come: growing one string would copy
// all of it at each doubling, a pause of seconds once a child has written hundreds of megabytes.
class CollectedOutput {
 public:
  void append(const char* data, size_t size);
  // The whole text so far; the pieces are joined on demand.
  const std::string& text() const;

 private:
  mutable std::string joined_;
  mutable std::vector<std::string> pieces_;
  size_t size_ = 0;
};

// A running child whose outputs go to pipes that wait_for() drains.
class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // A child still running is killed and reaped, so none is left behind.
  ~ChildProcess();

  // Waits at most `timeout`, collecting both outputs meanwhile. The exit status once the child
  // has ended (then stdout_text() and stderr_text() are complete), no value while it runs.
  std::optional<int> wait_for(std::chrono::duration<double> timeout);

  const Args& args() const { return args_; }
  const std::string& stdout_text() const { return out_.text(); }
  const std::string& stderr_text() const { return err_.text(); }
  std::optional<int> returncode() const { return status_; }

 private:
  friend ChildProcess start_process(const Args& args, const std::optional<ProcessEnv>& env);
  ChildProcess(Args args, pid_t pid, UniqueFd out_fd, UniqueFd err_fd);

  Args args_;
  pid_t pid_;
  UniqueFd out_fd_;
  UniqueFd err_fd_;
  CollectedOutput out_;
  CollectedOutput err_;
  std::optional<int> status_;
};

// Starts `args` with both outputs on pipes; standard input is inherited.
ChildProcess start_process(const Args& args, const std::optional<ProcessEnv>& env = std::nullopt);

// A copy of our own process environment.
ProcessEnv current_environment();

}  // namespace dorvy::env
