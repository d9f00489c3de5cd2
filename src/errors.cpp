#include "errors.hpp"

#include <utility>

namespace dorvy {

namespace {

std::string describe(int returncode, const std::vector<std::string>& args) {
  std::string command;
  for (const auto& arg : args) {
    if (!command.empty()) command += ' ';
    command += arg;
  }
  return "Command '" + command + "' returned non-zero exit status " + std::to_string(returncode) +
         ".";
}

}  // namespace

CommandError::CommandError(int returncode, std::vector<std::string> args,
                           std::optional<std::string> stdout_text,
                           std::optional<std::string> stderr_text)
    : Error(describe(returncode, args)),
      returncode_(returncode),
      args_(std::move(args)),
      stdout_(std::move(stdout_text)),
      stderr_(std::move(stderr_text)) {}

}  // namespace dorvy
