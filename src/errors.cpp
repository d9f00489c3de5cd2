/*
 * Builds the messages for failed commands and system calls, and raises the latter with a kind
 * chosen by the error number. os_error fills in its template first and then throws, so control
 * does not return to its caller.
 */
#include "errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "text.hpp"

namespace dorvy {

namespace {

std::string command_error_message(int returncode, const std::vector<std::string>& args) {
  return "Command '" + join(args, " ") + "' returned non-zero exit status " +
         std::to_string(returncode) + ".";
}

// One pass over `format`, so that a path which itself holds "{reason}" is shown as it is.
std::string os_error_message(std::string_view format, const std::filesystem::path& path,
                             int errnum) {
  const std::pair<std::string_view, std::string> fields[] = {
      {"{path}", path.string()},
      {"{reason}", std::strerror(errnum)},
      {"{errno}", std::to_string(errnum)},
  };
  std::string message;
  // At each position either a placeholder is replaced whole or one character is copied: "{errno}:
  // x" with 2 gives "2: x". Braces that match no field stay as written.
  for (size_t at = 0; at < format.size();) {
    auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& candidate) {
      return format.substr(at).starts_with(candidate.first);
    });
    if (field == std::end(fields)) {
      message += format[at++];
      continue;
    }
    message += field->second;
    at += field->first.size();
  }
  return message;
}

}  // namespace

void os_error(std::string_view format, const std::filesystem::path& path, int errnum) {
  std::string message = os_error_message(format, path, errnum);
  if (errnum == ENOENT) throw FileNotFoundError(message);
  throw OSError(message);
}

// The message is built from `args` before `args_` takes them over, because the base class is
// initialised ahead of the members.
CommandError::CommandError(int returncode, std::vector<std::string> args,
                           std::optional<std::string> stdout_text,
                           std::optional<std::string> stderr_text)
    : Error(command_error_message(returncode, args)),
      returncode_(returncode),
      args_(std::move(args)),
      stdout_(std::move(stdout_text)),
      stderr_(std::move(stderr_text)) {}

}  // namespace dorvy
