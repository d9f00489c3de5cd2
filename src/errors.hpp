// The error kinds that reach the user. main() is the only place that catches them: an
// ExitRequest ends the process with its status, any other exception prints its message.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvy {

// Ends the process with `status`; whatever had to be said was printed before it was thrown.
// Deliberately not a std::exception, so no handler of errors swallows it by accident.
struct ExitRequest {
  int status;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A required key or table is missing. key() is the bare name, what() a sentence for the user.
class KeyError : public Error {
 public:
  KeyError(std::string key, const std::string& message) : Error(message), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// A value of the wrong kind. value() is the offending value in its TOML form.
class AssertionError : public Error {
 public:
  AssertionError(std::string value, const std::string& message)
      : Error(message), value_(std::move(value)) {}
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

struct TypeError : Error {
  using Error::Error;
};
struct ValueError : Error {
  using Error::Error;
};
struct FileNotFoundError : Error {
  using Error::Error;
};
struct NotImplementedError : Error {
  using Error::Error;
};
// An operating-system call failed; the message names the path or program and the reason.
struct OSError : Error {
  using Error::Error;
};
// Every failed system call on a path ends here, so that the kind follows the error number alike
// everywhere: FileNotFoundError for ENOENT, OSError otherwise. `format` is the message with
// "{path}" for the path, "{reason}" for the system's text of `errnum` and "{errno}" for its
// number, e.g. os_error("cannot create '{path}': {reason}", path, errno).
[[noreturn]] void os_error(std::string_view format, const std::filesystem::path& path, int errnum);

// pyproject.toml (or the filled template) is not valid TOML; the message gives file, line, column.
struct TomlError : Error {
  using Error::Error;
};

// A child that had to succeed exited with a non-zero status.
class CommandError : public Error {
 public:
  CommandError(int returncode, std::vector<std::string> args,
               std::optional<std::string> stdout_text = std::nullopt,
               std::optional<std::string> stderr_text = std::nullopt);
  int returncode() const { return returncode_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::optional<std::string>& stdout_text() const { return stdout_; }
  const std::optional<std::string>& stderr_text() const { return stderr_; }

 private:
  int returncode_;
  std::vector<std::string> args_;
  std::optional<std::string> stdout_;
  std::optional<std::string> stderr_;
};

}  // namespace dorvy
