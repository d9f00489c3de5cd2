// The one writer of progress lines on standard output, after ninja's LinePrinter. It decides
// once whether standard output is a terminal. On one, a step shows one line with a spinner
// redrawn in place, and the lint display a block of status lines, each erased again; elsewhere
// a step's progress is one plain line.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace dorvy {

// Braille spinner frames, U+280B U+2819 U+2839 U+2838 U+283C U+2834 U+2826 U+2827 U+2807 U+280F.
extern const std::array<std::string_view, 10> SPINNER_FRAMES;

enum class Stream { kInput, kOutput };
bool is_terminal(Stream stream);

class Terminal {
 public:
  // The writer of this process's standard output; it asks whether that is a terminal at its
  // first use.
  static Terminal& standard_output();

  explicit Terminal(bool smart) : smart_(smart) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool smart() const { return smart_; }
  // The frame on the screen.
  std::string_view frame() const { return SPINNER_FRAMES[frame_]; }

  // A step begins. On a terminal "action: [" with frame 0 and "]", flushed; otherwise the line
  // "action...".
  void show_progress(std::string_view action);
  // The step's line again after a carriage return, with the next frame; flushed.
  void tick();
  // Draws `count` status lines with the next frame (frame 1 in a new block), each after a
  // carriage return and ending in a line break, then flushes. line(i) gives the text of line
  // i; should it raise, drawing stops after that line's carriage return.
  void redraw_block(size_t count, const std::function<std::string(size_t)>& line);
  // Erases the step's line (the cursor goes back to its start), or the block but for its
  // first line, where the cursor is left for the next block. Not flushed.
  void clear();
  // A line that is no progress: whatever follows starts afresh.
  void print(std::string_view line);
  // For an interrupted run: erases whatever is live, all of it, flushes, and draws nothing
  // more.
  void close();

 private:
  enum class Live { kNothing, kLine, kBlock, kBlockFirstLine };

  void erase_line();
  // All lines of the block but the first, where the cursor is left.
  void erase_block_rows();

  const bool smart_;
  std::mutex mutex_;  // an interrupt closes the writer from another thread
  Live live_ = Live::kNothing;
  bool closed_ = false;
  size_t frame_ = 0;
  std::string line_;        // the step's line without its frame
  size_t line_width_ = 0;   // characters drawn on it
  size_t block_lines_ = 0;  // lines of the block on the screen
};

}  // namespace dorvy
