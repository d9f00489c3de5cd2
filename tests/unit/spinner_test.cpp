// The quiet runs and the one-line progress display of setup steps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "env/venv.hpp"
#include "errors.hpp"
#include "terminal.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

using dorvy::testing::run_captured;
using dorvy::testing::run_in_pty;

// The character takes three bytes in UTF-8 but one column on the screen, so the erase widths below
// count it as one.
const std::string kFrame0 = "\u280B";

TEST(Chronic, SuccessPrintsNothingAndReturnsTheTexts) {
  // The result object does not outlive the forked child, so the comparison happens inside it and
  // only the verdict comes back as the status: 0 for a match, 1 for a difference.
  auto streams = run_captured([] {
    auto result = VirtualEnvironment::_chronic({"/bin/sh", "-c", "echo out; echo err >&2"});
    return result.returncode == 0 && result.stdout_text == "out\n" && result.stderr_text == "err\n"
               ? 0
               : 1;
  });
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(streams.err, "");
}

// A text that is shown gets one more line break even if it already ends in one: "partial" becomes
// "partial\n" and "oops\n" becomes "oops\n\n". An empty text prints nothing, not even the break.
TEST(Chronic, FailureShowsEachNonEmptyTextWithALineBreakAndRaises) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf 'partial'; printf 'oops\\n' >&2; exit 3", "partial\n", "oops\n\n"},
      {"printf 'only errors' >&2; exit 1", "", "only errors\n"},
      {"echo only output; exit 2", "only output\n\n", ""},
      {"exit 5", "", ""},
  };
  for (const auto& c : cases) {
    auto streams = run_captured([&] {
      try {
        VirtualEnvironment::_chronic({"/bin/sh", "-c", c.script});
      } catch (const CommandError& error) {
        return error.returncode();
      }
      // Reached only when nothing was raised; the status check below rejects 0.
      return 0;
    });
    EXPECT_NE(streams.status, 0) << c.script;
    EXPECT_EQ(streams.out, c.out) << c.script;
    EXPECT_EQ(streams.err, c.err) << c.script;
  }
}

// The third argument turns off the raising, not the showing: "o\n" still appears with its extra
// line break.
TEST(Chronic, WithoutCheckReturnsTheFailure) {
  auto streams = run_captured([] {
    auto result = VirtualEnvironment::_chronic({"/bin/sh", "-c", "echo o; exit 7"}, {}, false);
    return result.returncode;
  });
  EXPECT_EQ(streams.status, 7);
  EXPECT_EQ(streams.out, "o\n\n");
}

// Runs without a fork, because the fields of the error itself are examined.
TEST(Chronic, CommandErrorCarriesBothTexts) {
  try {
    VirtualEnvironment::_chronic({"/bin/sh", "-c", "printf e >&2; exit 1"}, {}, true);
    FAIL();
  } catch (const CommandError& error) {
    EXPECT_EQ(error.stdout_text(), "");
    EXPECT_EQ(error.stderr_text(), "e");
  }
}

// Standard output is a pipe here, so the plain line replaces the spinner. The child's "hidden"
// stays unseen because the step succeeds.
TEST(Spinner, OffATerminalPrintsTheActionOnce) {
  auto streams = run_captured([] {
    auto result =
        VirtualEnvironment::_spinner("Upgrading pip", {"/bin/sh", "-c", "echo hidden"}, true);
    return result.returncode;
  });
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out, "Upgrading pip...\n");
  EXPECT_EQ(streams.err, "");
}

// Without the third argument a failure neither raises nor shows the child's output; the caller
// finds both in the result.
TEST(Spinner, FailingStepWithoutChronicPrintsNothingMore) {
  auto streams = run_captured([] {
    auto result =
        VirtualEnvironment::_spinner("Step", {"/bin/sh", "-c", "echo x; echo y >&2; exit 4"});
    // The step's own status 4 comes back only if both texts match; 99 marks a mismatch.
    return result.stdout_text == "x\n" && result.stderr_text == "y\n" ? result.returncode : 99;
  });
  EXPECT_EQ(streams.status, 4);
  EXPECT_EQ(streams.out, "Step...\n");
  EXPECT_EQ(streams.err, "");
}

TEST(Spinner, QuickStepOnATerminalShowsFrameZeroThenErasesIt) {
  auto captured = run_in_pty([] {
    VirtualEnvironment::_spinner("Upgrading pip", {"/bin/true"}, true);
    return 0;
  });
  EXPECT_EQ(captured.status, 0);
  // The erase blanks 18 columns: 13 for the action and 5 for ": [", the frame and "]". The exact
  // comparison holds only if the step ends before a first redraw.
  EXPECT_EQ(captured.out, "Upgrading pip: [" + kFrame0 + "]\r" + std::string(18, ' ') + "\r");
}

TEST(Spinner, LongStepCyclesThroughTheFramesFromOne) {
  auto captured = run_in_pty([] {
    VirtualEnvironment::_spinner("Work", {"/bin/sleep", "1.5"}, true);
    return 0;
  });
  const std::string first = "Work: [" + kFrame0 + "]";
  ASSERT_EQ(captured.out.rfind(first, 0), 0u);
  const std::string erase = "\r" + std::string(9, ' ') + "\r";
  // Checked before the subtractions below, which would wrap around on a shorter output.
  ASSERT_GE(captured.out.size(), first.size() + erase.size());
  ASSERT_EQ(captured.out.substr(captured.out.size() - erase.size()), erase);
  std::string redraws =
      captured.out.substr(first.size(), captured.out.size() - first.size() - erase.size());
  // Every redraw is "\rWork: [<frame>]", the frames going 1, 2, ... 9, 0, 1, ...
  size_t count = 0;
  size_t pos = 0;
  while (pos < redraws.size()) {
    // `count` is the number of redraws matched so far: redraw 0 must show frame 1, redraw 8 frame
    // 9, and redraw 9 wraps to (9 + 1) % 10 = 0.
    std::string expected = "\rWork: [" + std::string(SPINNER_FRAMES[(count + 1) % 10]) + "]";
    // A mismatch has to end the test, since `pos` would no longer stand at the start of a redraw.
    ASSERT_EQ(redraws.compare(pos, expected.size(), expected), 0) << "redraw " << count;
    pos += expected.size();
    ++count;
  }
  // At about one redraw every 0.1 s, 1.5 s gives around 15; asking for 10 leaves room for a busy
  // machine.
  EXPECT_GE(count, 10u);
}

TEST(Spinner, KeepsItsRhythmWhileTheChildFloodsItsOutput) {
  // Four writers, 256 MiB in all, then a short pause. The redraws keep coming about every
  // 0.1 s: the bound below allows a quarter of that rate.
  auto captured = run_in_pty([] {
#ifndef __SANITIZE_ADDRESS__
    // The limit is set in the forked child, so the test process keeps its own. It is left out
    // under AddressSanitizer, which reserves far more address space than this for itself.
    rlimit memory{3L << 29, 3L << 29};  // 1.5 GiB
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    ::alarm(60);
    auto start = std::chrono::steady_clock::now();
    // Each writer sends 67108864 bytes (64 MiB), and four of them make the 256u << 20 bytes
    // expected below. `wait` keeps the shell alive until all four have ended.
    auto result = VirtualEnvironment::_spinner(
        "Flood",
        {"/bin/sh", "-c",
         "for i in 1 2 3 4; do head -c 67108864 /dev/zero & done; wait; sleep 0.3"},
        true);
    // A run of 3.2 s travels back as status 32; output of the wrong size is reported as 255.
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The elapsed time goes back through the status: tenths of a second.
    return result.stdout_text->size() == 256u << 20 ? static_cast<int>(elapsed.count() * 10) : 255;
  });
  ASSERT_NE(captured.status, 255);
  const double seconds = captured.status / 10.0;
  size_t redraws = 0;
  // The first drawing has no carriage return before it and is not counted. Stepping `pos` by one
  // moves past the match just found, or the search would find it forever.
  for (size_t pos = 0; (pos = captured.out.find("\rFlood: [", pos)) != std::string::npos; ++pos) {
    ++redraws;
  }
  // The final erase also starts with "\r", but not with the action.
  EXPECT_GE(static_cast<double>(redraws), seconds / 0.1 / 4) << seconds << " s";
  // A short run makes the rate bound weak: 0.4 s asks for a single redraw. This floor still
  // demands two.
  EXPECT_GE(redraws, 2u);
}

// The order matters: the line is blanked and the cursor returned first, so "msg" starts in column
// one of an empty row instead of behind the frame.
TEST(Spinner, ChronicFailureOnATerminalErasesThenShowsOutputAndRaises) {
  auto captured = run_in_pty([] {
    try {
      VirtualEnvironment::_spinner("Go", {"/bin/sh", "-c", "printf 'msg'; exit 2"}, true);
    } catch (const CommandError& error) {
      return error.returncode();
    }
    return 0;
  });
  EXPECT_EQ(captured.status, 2);
  EXPECT_EQ(captured.out, "Go: [" + kFrame0 + "]\r" + std::string(7, ' ') + "\rmsg\n");
}

// The error leaves before the erase is written, so the captured bytes end with the frame. Status 3
// tells the expected error from a normal return.
TEST(Spinner, MissingProgramLeavesTheFirstLine) {
  auto captured = run_in_pty([] {
    try {
      VirtualEnvironment::_spinner("Creating", {"no-such-program-dorvy"}, true);
    } catch (const FileNotFoundError&) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(captured.status, 3);
  EXPECT_EQ(captured.out, "Creating: [" + kFrame0 + "]");
}

}  // namespace
}  // namespace dorvy::env
