// The terminal writer: the bytes of a step's spinner line and of the status block, each erased
// again, the plain line off a terminal, and the erase of an interrupted run.
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "output.hpp"
#include "test_support.hpp"

namespace dorvy {
namespace {

using dorvy::testing::run_captured;
using dorvy::testing::run_in_pty;

// Spelled out instead of taken from SPINNER_FRAMES, so that a changed table makes the byte
// comparisons below fail.
const std::string kFrame0 = "\u280B";
const std::string kFrame1 = "\u2819";
const std::string kFrame2 = "\u2839";

TEST(SpinnerFrames, AreTheTenBrailleCharacters) {
  const char* expected[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                            "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};
  // Must hold before the loop, which indexes up to 9.
  ASSERT_EQ(SPINNER_FRAMES.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(SPINNER_FRAMES[i], expected[i]);
}

TEST(IsTerminal, FollowsTheDescriptors) {
  auto plain = run_captured([] { return is_terminal(Stream::kOutput) ? 1 : 0; });
  EXPECT_EQ(plain.status, 0);
  auto tty = run_in_pty([] {
    // Each descriptor has its own bit, 1 for output and 2 for input, so 3 means that both are
    // terminals.
    return (is_terminal(Stream::kOutput) ? 1 : 0) + (is_terminal(Stream::kInput) ? 2 : 0);
  });
  EXPECT_EQ(tty.status, 3);
}

TEST(Terminal, DecidesOnceFromStandardOutput) {
  auto plain = run_captured([] { return Terminal::standard_output().smart() ? 1 : 0; });
  EXPECT_EQ(plain.status, 0);
  auto tty = run_in_pty([] {
    Terminal& terminal = Terminal::standard_output();
    // Comparing the addresses shows that both calls give the same object, and with it the same
    // decision.
    return terminal.smart() && &terminal == &Terminal::standard_output() ? 0 : 1;
  });
  EXPECT_EQ(tty.status, 0);
}

// What a writer that takes standard output for a terminal (or not) writes in `body`.
std::string written(bool smart, const std::function<void(Terminal&)>& body) {
  // The flag passed in decides the form, not the pipe that run_captured() puts on standard output,
  // so both forms can be compared byte for byte. Every call builds a new Terminal, so no frame
  // count or live line carries over between cases.
  return run_captured([&] {
           Terminal terminal(smart);
           body(terminal);
           flush_out();
           return 0;
         })
      .out;
}

TEST(Terminal, WritesEachSequenceExactly) {
  // After two lines the cursor stands on the row below them. Each pair clears its row and moves up
  // one, so this ends on the row of the first line without clearing it; the next drawing starts
  // there.
  const std::string erase_block = "\x1b[2K\x1b[1A\x1b[2K\x1b[1A";
  struct Case {
    const char* name;
    void (*body)(Terminal&);
    std::string smart;  // written on a terminal
    std::string plain;  // written elsewhere
  };
  const Case cases[] = {
      {"a step", [](Terminal& t) { t.show_progress("Upgrading pip"); },
       "Upgrading pip: [" + kFrame0 + "]", "Upgrading pip...\n"},
      {"a step erased",
       [](Terminal& t) {
         t.show_progress("Upgrading pip");
         t.clear();
       },
       "Upgrading pip: [" + kFrame0 + "]\r" + std::string(18, ' ') + "\r", "Upgrading pip...\n"},
      {"ticks",
       [](Terminal& t) {
         t.show_progress("Go");
         // A tick returns to the first column and writes the whole line again with the next frame.
         // The width stays the same, so nothing needs blanking in between.
         t.tick();
         t.tick();
         t.clear();
       },
       "Go: [" + kFrame0 + "]\rGo: [" + kFrame1 + "]\rGo: [" + kFrame2 + "]\r" +
           std::string(7, ' ') + "\r",
       "Go...\n"},
      // Characters are counted, not bytes.
      {"a wide action",
       [](Terminal& t) {
         // The action has 3 characters in 5 bytes. The erase is 3 + 5 = 8 columns wide; counting
         // the action's bytes would give 10.
         t.show_progress("\u00e9t\u00e9");
         t.clear();
       },
       "\u00e9t\u00e9: [" + kFrame0 + "]\r" + std::string(8, ' ') + "\r", "\u00e9t\u00e9...\n"},
      {"blocks",
       [](Terminal& t) {
         for (int pass = 0; pass < 2; ++pass) {
           // The frame moves on once per block, before its lines are made: both lines of the first
           // pass show frame one, both of the second frame two. The clear() between the passes
           // does not reset it. Off a terminal a block writes nothing and only the report remains.
           t.redraw_block(
               2, [&](size_t i) { return "c" + std::to_string(i) + std::string(t.frame()); });
           t.clear();
         }
         t.print("report");
       },
       "\rc0" + kFrame1 + "\n\rc1" + kFrame1 + "\n" + erase_block + "\rc0" + kFrame2 + "\n\rc1" +
           kFrame2 + "\n" + erase_block + "report\n",
       "report\n"},
      {"a block after a step starts at frame one",
       [](Terminal& t) {
         t.show_progress("S");
         t.tick();
         t.clear();
         // The tick had already reached frame one, and the block shows frame one again, not two:
         // the count starts over after a step. Of the two carriage returns in a row, one ends the
         // erase and the other begins the block's line.
         t.redraw_block(1, [&](size_t) { return std::string(t.frame()); });
       },
       "S: [" + kFrame0 + "]\rS: [" + kFrame1 + "]\r" + std::string(6, ' ') + "\r\r" + kFrame1 +
           "\n",
       "S...\n"},
      {"a line that raises stops the block after its carriage return",
       [](Terminal& t) {
         try {
           t.redraw_block(3, [](size_t i) -> std::string {
             if (i == 1) throw std::runtime_error("raised");
             return "first";
           });
         } catch (const std::runtime_error&) {
           write_out("|caught");
         }
       },
       "\rfirst\n\r|caught", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(true, c.body), c.smart) << c.name;
    EXPECT_EQ(written(false, c.body), c.plain) << c.name;
  }
}

// What close() must write depends on what is on the screen. A live step is blanked in place. A
// live block is cleared upwards and then loses its first row too. A block already cleared still
// has its first line showing, so that row alone is wiped.
TEST(Terminal, CloseErasesWhateverIsLiveAndDrawsNothingMore) {
  struct Case {
    const char* name;
    void (*body)(Terminal&);
    std::string erase;  // what close() writes
  };
  const Case cases[] = {
      {"nothing live", [](Terminal&) {}, ""},
      {"a step", [](Terminal& t) { t.show_progress("Step"); }, "\r" + std::string(9, ' ') + "\r"},
      {"a step already erased",
       [](Terminal& t) {
         t.show_progress("Step");
         t.clear();
       },
       ""},
      {"a block", [](Terminal& t) { t.redraw_block(2, [](size_t) { return std::string("x"); }); },
       "\x1b[2K\x1b[1A\x1b[2K\x1b[1A\r\x1b[2K"},
      {"a block's first line",
       [](Terminal& t) {
         t.redraw_block(2, [](size_t) { return std::string("x"); });
         t.clear();
       },
       "\r\x1b[2K"},
      {"a report line", [](Terminal& t) { t.print("line"); }, ""},
  };
  for (const auto& c : cases) {
    // The body's own bytes serve as the baseline; the second run adds close() and the calls after
    // it. The difference must be exactly `erase`, so a single byte from a later call, even from
    // print() or the second close(), fails the case.
    const std::string before = written(true, c.body);
    const std::string after = written(true, [&](Terminal& t) {
      c.body(t);
      t.close();
      // Nothing is drawn once closed.
      t.show_progress("later");
      t.tick();
      t.redraw_block(1, [](size_t) { return std::string("later"); });
      t.clear();
      t.print("later");
      t.close();
    });
    EXPECT_EQ(after, before + c.erase) << c.name;
  }
}

}  // namespace
}  // namespace dorvy
