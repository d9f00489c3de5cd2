// Helpers shared by the unit tests: scratch directories, files, runs in a child or under a
// pseudo-terminal, and the messages of raised errors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvy::testing {

// A fresh directory that is removed again with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the object.
class ChangeDir {
 public:
  explicit ChangeDir(const std::filesystem::path& to);
  ~ChangeDir();

 private:
  std::filesystem::path from_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);
// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& path, const std::string& body);

struct Captured {
  std::string out;  // everything written to the terminal (standard output and error)
  int status = 0;   // exit status of the forked child
};

// Runs `body` in a forked child whose standard input and output are a pseudo-terminal and
// returns the bytes it wrote. The child exits with body's result.
Captured run_in_pty(const std::function<int()>& body);

// Runs `body` in a forked child with standard output and error on pipes.
struct CapturedStreams {
  std::string out;
  std::string err;
  int status = 0;
};
CapturedStreams run_captured(const std::function<int()>& body);

// Runs `body` as the program's entry runs a command (cli::report_errors: an exit request gives
// its status, any other error its message and status 1), in a forked child with standard
// input from /dev/null and standard output and error on pipes.
CapturedStreams run_like_main(const std::function<int()>& body);

// The message of the `Error` that `body` raises. Raising nothing is a test failure and gives the
// empty text; another kind of error escapes to the test, which then fails.
template <typename Error, typename Body>
std::string message_of(Body&& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

// --- Recording fakes ---------------------------------------------------------------------------
// Every call of a recording fake appends one record to a log: the number of fields, then the
// program as it was started and each argument, every field followed by a NUL byte, so that
// arguments with line breaks survive whole. tests/fakes/docker writes the same records, so the
// calls of all fakes of one test can share one log, in the order they were made.

// One recorded call: the program, then its arguments.
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

// Makes `path` an executable /bin/sh script that records each call in `log`, then runs the shell
// text `then` (which sees the call's arguments) and exits 0 unless `then` exits first.
void write_recording_fake(const std::filesystem::path& path, const std::filesystem::path& log,
                          const std::string& then = "");

// The calls recorded in `log`, in order (none when there is no log). A program started from one
// of `named_by_base` is named by its base name, as when it is found on PATH.
Calls read_log(const std::filesystem::path& log,
               const std::vector<std::filesystem::path>& named_by_base = {});

// Runs `body` and returns its result. An error of kind E passes on; one of another kind becomes
// a logic error that says so, so that a run reported as main does shows a wrong kind.
template <typename E, typename Body>
auto raising_only(Body&& body) {
  try {
    return body();
  } catch (const E&) {
    throw;
  } catch (const std::exception& error) {
    throw std::logic_error(std::string("not the expected kind of error: ") + error.what());
  }
}

// What constructing an existing environment prints off a terminal.
inline const std::string kConstructionLines = "Ensuring pip is installed...\nUpgrading pip...\n";

}  // namespace dorvy::testing
