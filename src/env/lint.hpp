// The five lint checks, run at once under a live status display.
#pragma once

#include <string>
#include <tuple>

#include "config/config.hpp"
#include "env/process.hpp"
#include "env/venv.hpp"

namespace dorvy::env {

struct CheckResult {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs one check to its end; a non-zero status is returned, not raised.
CheckResult run_lint_async(const VirtualEnvironment& venv, const std::string& tool,
                           const Args& args);

// Returns the number of checks that failed (0 to 5).
int run_lint(const VirtualEnvironment& venv, const config::ProjectConfig& config, bool fix = false);

}  // namespace dorvy::env
