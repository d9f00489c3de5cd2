// The project's virtual environment, and the quiet runs with their spinner line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/process.hpp"

namespace dorvy::env {

// How VirtualEnvironment::run runs the environment's python.
struct VenvRunOptions {
  std::optional<ProcessEnv> env;  // laid over a copy of ours
  bool chronic = false;           // quiet, and a failure raises CommandError
  bool capture_output = false;
};

class VirtualEnvironment {
 public:
  // Creates the environment when it is incomplete, then ensures and upgrades pip.
  explicit VirtualEnvironment(const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& python() const { return python_; }
  const std::string& pip() const { return pip_; }

  // path, python and pip all exist (links count by their targets).
  bool exists() const;

  // Runs `args` capturing both outputs; on failure shows them and, with `check`, raises
  // CommandError.
  static ProcessResult _chronic(const Args& args, const std::optional<ProcessEnv>& env = {},
                                bool check = true);
  // Runs one setup step under a one-line progress display.
  static ProcessResult _spinner(std::string_view action, const Args& args, bool chronic = false);

  void ensure() const;
  void ensure_pip() const;
  void ensure_build_tools() const;
  void ensure_test_tools() const;
  void ensure_lint_tools(const std::vector<std::string>& extras) const;
  void install(const std::vector<std::string>& extras = {}) const;
  // Runs the environment's python with `args`.
  ProcessResult run(const Args& args, const VenvRunOptions& options = {}) const;

 private:
  std::string path_;
  std::string python_;
  std::string pip_;
};

// A new VirtualEnvironment for .venv in the working directory.
VirtualEnvironment get_venv();

}  // namespace dorvy::env
