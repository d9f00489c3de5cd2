// The project's virtual environment, and the quiet runs with their spinner line.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/process.hpp"

namespace dorvy::env {

// Braille spinner frames, U+280B U+2819 U+2839 U+2838 U+283C U+2834 U+2826 U+2827 U+2807 U+280F.
extern const std::array<std::string_view, 10> SPINNER_FRAMES;

// How VirtualEnvironment::run runs the environment's python.
struct VenvRunOptions {
  std::optional<Environment> env;  // laid over a copy of ours
  bool chronic = false;            // quiet, and a failure raises CommandError
  bool capture_output = false;
};

class VirtualEnvironment {
 public:
  using RunOptions = VenvRunOptions;

  // Creates the environment when it is incomplete, then ensures and upgrades pip.
  explicit VirtualEnvironment(const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& python() const { return python_; }
  const std::string& pip() const { return pip_; }

  // path, python and pip all exist (links count by their targets).
  bool exists() const;

  // Runs `args` capturing both outputs; on failure shows them and, with `check`, raises
  // CommandError.
  static ProcessResult _chronic(const Args& args, const std::optional<Environment>& env = {},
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
  ProcessResult run(const Args& args, const RunOptions& options = {}) const;

 private:
  std::string path_;
  std::string python_;
  std::string pip_;
};

// A new VirtualEnvironment for .venv in the working directory.
VirtualEnvironment get_venv();

}  // namespace dorvy::env
