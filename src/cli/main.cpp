// The entry: runs the command line through the one place that catches.
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "env/signals.hpp"

int main(int argc, char** argv) {
  return dorvy::cli::report_errors([&] {
    // First of all, before any thread starts: every thread must inherit the blocked signals.
    dorvy::env::handle_termination_signals();
    return dorvy::cli::main(std::vector<std::string>(argv + 1, argv + argc));
  });
}
