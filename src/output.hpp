// The one way dorvy writes to its standard streams (C stdio).
#pragma once

#include <cstdio>
#include <string_view>

namespace dorvy {

inline void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

inline void print_out(std::string_view line) {
  write_out(line);
  std::fputc('\n', stdout);
}

// Standard output is flushed first, so that a log holding both streams keeps their order.
inline void write_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

inline void print_err(std::string_view line) {
  write_err(line);
  std::fputc('\n', stderr);
}

inline void flush_out() { std::fflush(stdout); }

}  // namespace dorvy
