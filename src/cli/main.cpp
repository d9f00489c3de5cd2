// The entry: runs the command line through the one place that catches.
#include <string>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  return dorvy::cli::report_errors(
      [&] { return dorvy::cli::main(std::vector<std::string>(argv + 1, argv + argc)); });
}
