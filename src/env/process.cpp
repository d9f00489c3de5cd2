#include "env/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "env/signals.hpp"
#include "errors.hpp"

extern char** environ;

namespace dorvy::env {

namespace {

using Clock = std::chrono::steady_clock;

int decode_status(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

[[noreturn]] void raise_spawn_error(int error, const std::string& program) {
  os_error("{reason}: '{path}'", program, error);
}

// Owns the argv/envp arrays that posix_spawn needs, pointing into the caller's strings.
struct SpawnVectors {
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;

  SpawnVectors(const Args& args, const std::optional<ProcessEnv>& env) {
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (!env) return;
    env_storage.reserve(env->size());
    for (const auto& [name, value] : *env) env_storage.push_back(name + "=" + value);
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  char* const* environment() { return envp.empty() ? environ : envp.data(); }
};

// A set-up call of posix_spawn failed: these return the error rather than setting errno.
void check_setup(int error, const char* call) {
  if (error != 0) throw OSError(std::string(call) + ": " + std::strerror(error));
}

// Owns the set-up objects of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    check_setup(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (int error = posix_spawnattr_init(&attributes); error != 0) {
      posix_spawn_file_actions_destroy(&actions);
      check_setup(error, "posix_spawnattr_init");
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Spawns `args`; when out_fd/err_fd are given they become the child's standard output and error.
pid_t spawn(const Args& args, const std::optional<ProcessEnv>& env, int out_fd, int err_fd) {
  // Every caller passes a program: an empty vector is a fault of ours, not of the user's input.
  if (args.empty()) throw std::invalid_argument("cannot run an empty command");
  SpawnVectors vectors(args, env);

  SpawnSetup setup;
  if (out_fd >= 0) {
    check_setup(posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO),
                "posix_spawn_file_actions_adddup2");
  }
  if (err_fd >= 0) {
    check_setup(posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO),
                "posix_spawn_file_actions_adddup2");
  }
  // Nothing of ours but the three standard streams reaches the child.
  check_setup(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3),
              "posix_spawn_file_actions_addclosefrom_np");

  // The child starts with no signal blocked (we block the termination signals to take them in
  // one thread) and with SIGPIPE at its default, whatever we inherited.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  check_setup(posix_spawnattr_setsigmask(&setup.attributes, &no_signals),
              "posix_spawnattr_setsigmask");
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  check_setup(posix_spawnattr_setsigdefault(&setup.attributes, &defaults),
              "posix_spawnattr_setsigdefault");
  check_setup(
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
      "posix_spawnattr_setflags");

  return running_children::start([&] {
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0].c_str(), &setup.actions, &setup.attributes,
                             vectors.argv.data(), vectors.environment());
    if (error != 0) raise_spawn_error(error, args[0]);
    return pid;
  });
}

}  // namespace

void CollectedOutput::append(const char* data, size_t size) {
  // Pieces grow with the total, from 64 KiB up to 16 MiB, so a flood needs few of them.
  if (pieces_.empty() || pieces_.back().size() + size > pieces_.back().capacity()) {
    pieces_.emplace_back().reserve(std::clamp<size_t>(size_, 64 << 10, 16 << 20) + size);
  }
  pieces_.back().append(data, size);
  size_ += size;
}

const std::string& CollectedOutput::text() const {
  if (pieces_.empty()) return joined_;
  joined_.reserve(size_);
  for (const auto& piece : pieces_) joined_ += piece;
  pieces_.clear();
  return joined_;
}

ChildProcess::ChildProcess(Args args, pid_t pid, UniqueFd out_fd, UniqueFd err_fd)
    : args_(std::move(args)), pid_(pid), out_fd_(std::move(out_fd)), err_fd_(std::move(err_fd)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : args_(std::move(other.args_)),
      pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::move(other.out_fd_)),
      err_fd_(std::move(other.err_fd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  out_fd_.reset();
  err_fd_.reset();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    try {
      running_children::reap_when_ended(pid_);
    } catch (const OSError&) {
      // Nothing is left to reap.
    }
  }
}

std::optional<int> ChildProcess::wait_for(std::chrono::duration<double> timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  char buffer[65536];
  while (true) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!out_fd_ && !err_fd_) {
      // Both outputs are closed: only the exit is left to see.
      if (auto status = running_children::reap_if_ended(pid_)) {
        status_ = decode_status(*status);
        return status_;
      }
      if (remaining.count() <= 0) return std::nullopt;
      std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(5)));
      continue;
    }
    pollfd fds[2];
    int count = 0;
    for (const UniqueFd* fd : {&out_fd_, &err_fd_}) {
      if (*fd) fds[count++] = pollfd{fd->get(), POLLIN, 0};
    }
    int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(remaining.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw OSError(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) return std::nullopt;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out_fd_.get();
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (is_out ? out_fd_ : err_fd_).reset();
        continue;
      }
      (is_out ? out_ : err_).append(buffer, static_cast<size_t>(n));
    }
    // A child that writes without pause keeps poll ready forever: the deadline must end the
    // wait even then, so that callers keep their rhythm.
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

ChildProcess start_process(const Args& args, const std::optional<ProcessEnv>& env) {
  // The read ends go to the child process object; the write ends close when this returns, so
  // that only the child holds them.
  auto make_pipe = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));
    return std::pair<UniqueFd, UniqueFd>(fds[0], fds[1]);
  };
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  pid_t pid = spawn(args, env, out_write.get(), err_write.get());
  return ChildProcess(args, pid, std::move(out_read), std::move(err_read));
}

ProcessResult run_process(const Args& args, const RunOptions& options) {
  ProcessResult result{args, 0, std::nullopt, std::nullopt};
  if (options.capture) {
    ChildProcess child = start_process(args, options.env);
    std::optional<int> status;
    while (!(status = child.wait_for(std::chrono::hours(24)))) {
    }
    result.returncode = *status;
    result.stdout_text = child.stdout_text();
    result.stderr_text = child.stderr_text();
  } else {
    // The child writes to our streams directly: what we printed must come out before it.
    std::fflush(stdout);
    std::fflush(stderr);
    result.returncode =
        decode_status(running_children::reap_when_ended(spawn(args, options.env, -1, -1)));
  }
  if (options.check && result.returncode != 0) {
    throw CommandError(result.returncode, result.args, result.stdout_text, result.stderr_text);
  }
  return result;
}

ProcessEnv current_environment() {
  ProcessEnv environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals) continue;
    environment.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)),
                        std::string(equals + 1));
  }
  return environment;
}

}  // namespace dorvy::env
