// Ending on SIGINT, SIGTERM and SIGHUP: the signal reaches the children still running, dorvy
// waits for them, erases its progress line, flushes what it wrote and ends with 128 + the
// signal, on a terminal and off one.
#include "env/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "env/venv.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

using dorvy::testing::read_file;
using dorvy::testing::run_captured;
using dorvy::testing::run_in_pty;
using dorvy::testing::TempDir;

const std::string kFrame0 = "\u280B";

// A step whose child records the signals it gets in `log`, takes a moment to end, and notes
// its end there too. `signal_us` is the shell's kill command that starts it all.
Args recording_step(const std::string& log, const std::string& signal_us) {
  const std::string trap = "echo $1 >> '" + log + "'; kill $pid 2>/dev/null; sleep 0.3; " +
                           "echo ended >> '" + log + "'; exit 3";
  return {"/bin/sh", "-c",
          "on() { " + trap +
              "; }\n"
              "trap 'on TERM' TERM; trap 'on INT' INT; trap 'on HUP' HUP\n"
              "sleep 10 & pid=$!\n" +
              signal_us + "\nwait $pid\n"};
}

// Runs a chronic step in a forked child that handles the signals as dorvy does; the child ends
// by itself only should the handling fail.
int step_body(const Args& step) {
  handle_termination_signals();
  ::alarm(30);
  VirtualEnvironment::_spinner("Step", step, true);
  return 0;
}

TEST(TerminationSignals, ReachTheChildAndEndWithItsStatusAfterIt) {
  struct Case {
    const char* name;
    int status;
  };
  const Case cases[] = {{"TERM", 143}, {"INT", 130}, {"HUP", 129}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string log = (dir.path() / "log").string();
    const Args step = recording_step(log, std::string("kill -") + c.name + " $PPID");
    // Off a terminal the progress line was still in our buffer: it must not be lost.
    auto plain = run_captured([&] { return step_body(step); });
    EXPECT_EQ(plain.status, c.status) << c.name;
    EXPECT_EQ(plain.out, "Step...\n") << c.name;
    EXPECT_EQ(plain.err, "") << c.name;
    // The child had ended before we did.
    EXPECT_EQ(read_file(log), std::string(c.name) + "\nended\n") << c.name;

    std::filesystem::remove(log);
    auto tty = run_in_pty([&] { return step_body(step); });
    EXPECT_EQ(tty.status, c.status) << c.name;
    const std::string erase = "\r" + std::string(9, ' ') + "\r";
    ASSERT_EQ(tty.out.rfind("Step: [" + kFrame0 + "]", 0), 0u) << c.name << ": " << tty.out;
    ASSERT_GE(tty.out.size(), erase.size());
    EXPECT_EQ(tty.out.substr(tty.out.size() - erase.size()), erase) << c.name;
    EXPECT_EQ(read_file(log), std::string(c.name) + "\nended\n") << c.name;
  }
}

TEST(TerminationSignals, CtrlCToTheWholeGroupEndsTheSameWay) {
  TempDir dir;
  const std::string log = (dir.path() / "log").string();
  // On a terminal the group of the pseudo-terminal's session: ours and the child's.
  auto tty = run_in_pty([&] { return step_body(recording_step(log, "kill -INT 0")); });
  EXPECT_EQ(tty.status, 130);
  EXPECT_EQ(tty.out.substr(tty.out.size() - 11), "\r" + std::string(9, ' ') + "\r");
  const std::string got = read_file(log);
  EXPECT_EQ(got.rfind("INT\n", 0), 0u) << got;
  EXPECT_NE(got.find("ended\n"), std::string::npos) << got;
}

TEST(TerminationSignals, ASecondSignalKillsAChildThatHoldsOut) {
  TempDir dir;
  const std::string log = (dir.path() / "log").string();
  auto plain = run_captured([&] {
    return step_body({"/bin/sh", "-c",
                      "trap 'echo held out >> " + log +
                          "' TERM INT\nkill -TERM $PPID; sleep 0.3; kill -INT $PPID\n"
                          "while :; do sleep 0.1; done"});
  });
  // The first signal sets the status.
  EXPECT_EQ(plain.status, 143);
  EXPECT_EQ(plain.out, "Step...\n");
  EXPECT_EQ(read_file(log), "held out\n");
}

TEST(TerminationSignals, NothingRunningEndsAtOnce) {
  auto plain = run_captured([]() -> int {
    handle_termination_signals();
    ::alarm(30);
    std::fputs("written\n", stdout);  // buffered: standard output is a pipe
    ::kill(::getpid(), SIGTERM);
    while (true) ::pause();
  });
  EXPECT_EQ(plain.status, 143);
  EXPECT_EQ(plain.out, "written\n");
}

TEST(TerminationSignals, AnIgnoredSignalStaysIgnoredForUsAndOurChildren) {
  TempDir dir;
  const std::string log = (dir.path() / "log").string();
  auto plain = run_captured([&] {
    ::signal(SIGHUP, SIG_IGN);
    handle_termination_signals();
    ::alarm(30);
    // The child sends the ignored hangup to both of us, then ends itself with TERM.
    auto result = run_process(
        {"/bin/sh", "-c",
         "kill -HUP $$ $PPID; echo survived >> '" + log + "'; kill -TERM $PPID; exec sleep 10"});
    return result.returncode;
  });
  EXPECT_EQ(plain.status, 143);
  EXPECT_EQ(read_file(log), "survived\n");
}

}  // namespace
}  // namespace dorvy::env
