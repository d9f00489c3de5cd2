/*
 * Prepares the tools in the virtual environment, runs a fixed set of checks at the same time and
 * reports them in table order. Worker threads leave exit codes and captured output in shared
 * futures, which the calling thread polls for the status display and reads again for the final
 * report. Installation has to finish before the first check starts, because the checks use that
 * environment. The result is the number of checks that failed.
 */
#include "env/lint.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"
#include "terminal.hpp"

namespace dorvy::env {

namespace {

// Sets the pace of the redraws, and also about how long the report may lag behind the end of the
// last check.
constexpr std::chrono::milliseconds kPollPeriod(100);

struct Check {
  std::string tool;
  Args args;
};

// The order here is the order of the status lines and of the report. Only ruff is affected by
// `fix`.
std::vector<Check> check_table(bool fix) {
  Args ruff = {"check"};
  if (fix) ruff.push_back("--fix");
  return {
      {"ruff", ruff},
      {"basedpyright", {"--project=pyproject.toml"}},
      {"dodgy", {"--zero-exit"}},
      {"pyroma", {"."}},
      {"dorvy", {"config-diff"}},
  };
}

using Pending = std::vector<std::pair<std::string, std::shared_future<CheckResult>>>;

// A zero wait asks without blocking. It relies on std::launch::async: a deferred task would never
// become ready, and the polling loop would not end.
bool is_done(const std::shared_future<CheckResult>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string ended_line(const std::string& tool, const CheckResult& result) {
  if (result.returncode == 0) return tool + ": PASS";
  return tool + ": FAIL (" + std::to_string(result.returncode) + ")";
}

// One pass of the status display: each check's line, ended or running with the current frame.
void draw_display_pass(Terminal& terminal, const Pending& futures) {
  terminal.redraw_block(futures.size(), [&](size_t i) {
    const auto& [tool, future] = futures[i];
    if (is_done(future)) return ended_line(tool, future.get());  // a check's error is raised here
    return tool + ": [" + std::string(terminal.frame()) + "]";
  });
}

}  // namespace

// Runs on a worker thread. "dorvy" is started as a command of its own with an adjusted
// environment; other tools run as Python modules through the virtual environment.
CheckResult run_lint_async(const VirtualEnvironment& venv, const std::string& tool,
                           const Args& args) {
  ProcessResult result;
  if (tool == "dorvy") {
    ProcessEnv environment = current_environment();
    auto inherited = environment.find("PYTHONPATH");
    // An empty variable is treated like an unset one, since joining to it would leave a trailing
    // colon and so an empty path entry.
    if (inherited == environment.end() || inherited->second.empty()) {
      environment["PYTHONPATH"] = MODULE_PATH();
    } else {
      // The module path goes first, so its modules are found before those of the inherited
      // entries.
      inherited->second = MODULE_PATH() + ":" + inherited->second;
    }
    Args command = {"dorvy"};
    command.insert(command.end(), args.begin(), args.end());
    result = run_process(command, {.capture = true, .env = environment, .check = false});
  } else {
    Args command = {"-um", tool};
    command.insert(command.end(), args.begin(), args.end());
    result = venv.run(command, {.env = std::nullopt, .chronic = false, .capture_output = true});
  }
  return {result.returncode, result.stdout_text.value_or(""), result.stderr_text.value_or("")};
}

int run_lint(const VirtualEnvironment& venv, const config::ProjectConfig& config, bool fix) {
  std::vector<std::string> groups;
  if (auto extras = config.extras()) {
    for (const auto& [name, _requirements] : *extras) groups.push_back(name);
  }
  venv.ensure_lint_tools(groups);
  std::vector<std::string> requirements;
  // The names of all extras went to ensure_lint_tools, but only these three groups are installed.
  // Without extras both lists are empty.
  for (const auto& name : groups) {
    if (name == "test" || name == "dev" || name == "lint") requirements.push_back(name);
  }
  venv.install(requirements);

  int failed = 0;
  // Each check gets its own thread at once. Should anything below raise, the futures'
  // destructors wait for every check to end before the error leaves.
  Pending futures;
  // std::async copies its arguments, so the tool name and arguments may outlive the table;
  // std::cref makes the threads share the one `venv` instead.
  for (auto& check : check_table(fix)) {
    futures.emplace_back(check.tool, std::async(std::launch::async, run_lint_async, std::cref(venv),
                                                check.tool, check.args)
                                         .share());
  }
  Terminal& terminal = Terminal::standard_output();
  if (!terminal.smart()) terminal.print("Running linters...");

  auto all_done = [&futures] {
    for (const auto& [_tool, future] : futures) {
      if (!is_done(future)) return false;
    }
    return true;
  };
  // A check that ended with an exception counts as done too, so it cannot keep this loop running.
  while (!all_done()) {
    if (terminal.smart()) draw_display_pass(terminal, futures);
    std::this_thread::sleep_for(kPollPeriod);
    // The report, or the next pass, writes over the first line left.
    terminal.clear();
  }

  for (const auto& [tool, future] : futures) {
    // No wait is left here. A shared future can be read again after the display has done so, and a
    // stored exception is rethrown, which ends the report at that check.
    const CheckResult& result = future.get();
    terminal.print(ended_line(tool, result));
    // Output of a passing check is dropped; only failures show theirs.
    if (result.returncode == 0) continue;
    terminal.print(result.stdout_text);
    print_err(result.stderr_text);
    ++failed;
  }
  if (failed != 0) terminal.print(std::to_string(failed) + " failed");
  return failed;
}

}  // namespace dorvy::env
