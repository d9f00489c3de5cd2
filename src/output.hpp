// The one way dorvy writes to its standard streams (C stdio).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace dorvy {

namespace detail {

// Why the first write to standard output that failed did fail, for the check at the end of the
// run: by then the stream only knows that something was lost.
inline std::atomic<int> stdout_errno{0};

inline void note_stdout_failure() {
  int expected = 0;
  stdout_errno.compare_exchange_strong(expected, errno ? errno : EIO);
}

}  // namespace detail

inline void write_out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    detail::note_stdout_failure();
  }
}

inline void print_out(std::string_view line) {
  write_out(line);
  if (std::fputc('\n', stdout) == EOF) detail::note_stdout_failure();
}

inline void flush_out() {
  if (std::fflush(stdout) != 0) detail::note_stdout_failure();
}

// Standard output is flushed first, so that a log holding both streams keeps their order.
inline void write_err(std::string_view text) {
  flush_out();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

inline void print_err(std::string_view line) {
  write_err(line);
  std::fputc('\n', stderr);
}

// The end of a run: flushes standard output and returns `status`, or 1 when anything written to
// either stream was lost. Lost output is said on standard error while that still works; a reader
// that has gone away (a closed pipe) ends the run quietly, as it usually does.
inline int finish_output(int status) {
  flush_out();
  if (std::ferror(stdout)) {
    int error = detail::stdout_errno.load();
    if (error != EPIPE) {
      std::string_view reason = std::strerror(error ? error : EIO);
      write_err("Cannot write to standard output: ");
      print_err(reason);
    }
    status = 1;
  }
  if (std::ferror(stderr)) status = 1;
  return status;
}

}  // namespace dorvy
