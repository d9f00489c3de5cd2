/*
 * Draws progress on standard output as a small state machine: live_ records what is on the screen,
 * and drawing and erasing follow it. The public methods that write take mutex_ and do nothing once
 * closed_ is set, while erase_line() and erase_block_rows() rely on their caller holding the lock.
 * Between two redraw_block() calls clear() must run, or the new rows land below the old ones and
 * the spinner starts over.
 */
#include "terminal.hpp"

#include <unistd.h>

#include "output.hpp"

namespace dorvy {

const std::array<std::string_view, 10> SPINNER_FRAMES = {
    "\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
    "\u2834", "\u2826", "\u2827", "\u2807", "\u280F",
};

namespace {

// Erases the whole line, then moves the cursor up one line.
constexpr std::string_view kEraseLineAndUp = "\x1b[2K\x1b[1A";
constexpr std::string_view kEraseLine = "\x1b[2K";

// Characters, not bytes: the action may hold any UTF-8 text.
size_t display_length(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so a three-byte spinner frame
    // counts as one.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool is_terminal(Stream stream) {
  return ::isatty(stream == Stream::kInput ? STDIN_FILENO : STDOUT_FILENO) == 1;
}

Terminal& Terminal::standard_output() {
  // Never destroyed: an interrupt may still use it while the process ends.
  static Terminal* terminal = new Terminal(is_terminal(Stream::kOutput));
  return *terminal;
}

void Terminal::show_progress(std::string_view action) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (!smart_) {
    print_out(std::string(action) + "...");
    return;
  }
  frame_ = 0;
  line_ = std::string(action) + ": [";
  const std::string drawn = line_ + std::string(frame()) + "]";
  // For "build" this is 5 + 3 + 1 + 1 = 10; tick() can keep it, every frame being one character.
  line_width_ = display_length(drawn);
  write_out(drawn);
  flush_out();
  live_ = Live::kLine;
}

void Terminal::tick() {
  std::lock_guard lock(mutex_);
  if (closed_ || live_ != Live::kLine) return;
  frame_ = (frame_ + 1) % SPINNER_FRAMES.size();
  write_out("\r" + line_ + std::string(frame()) + "]");
  flush_out();
}

void Terminal::redraw_block(size_t count, const std::function<std::string(size_t)>& line) {
  std::lock_guard lock(mutex_);
  if (closed_ || !smart_) return;
  if (live_ != Live::kBlockFirstLine) frame_ = 0;
  frame_ = (frame_ + 1) % SPINNER_FRAMES.size();
  live_ = Live::kBlock;
  block_lines_ = 0;
  for (size_t i = 0; i < count; ++i) {
    write_out("\r");
    // line(i) runs under mutex_: it may call frame(), which takes no lock, but not tick() or
    // print().
    print_out(line(i));
    ++block_lines_;
  }
  flush_out();
}

void Terminal::clear() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (live_ == Live::kLine) erase_line();
  if (live_ == Live::kBlock) erase_block_rows();
}

void Terminal::print(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  print_out(line);
  live_ = Live::kNothing;
}

void Terminal::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (live_ == Live::kLine) erase_line();
  if (live_ == Live::kBlock) erase_block_rows();
  // Not an else branch: erase_block_rows() has just set this state, and the first row still has to
  // go.
  if (live_ == Live::kBlockFirstLine) {
    write_out("\r");
    write_out(kEraseLine);
  }
  live_ = Live::kNothing;
  closed_ = true;
  flush_out();
}

void Terminal::erase_line() {
  // Blanks over exactly what was drawn, and the cursor back at the start of the line.
  write_out("\r" + std::string(line_width_, ' ') + "\r");
  live_ = Live::kNothing;
}

void Terminal::erase_block_rows() {
  // The cursor starts below the last row: with 3 rows, this clears the empty line, row 3 and row
  // 2, and stops on row 1.
  for (size_t i = 0; i < block_lines_; ++i) write_out(kEraseLineAndUp);
  live_ = Live::kBlockFirstLine;
}

}  // namespace dorvy
