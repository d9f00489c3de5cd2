/*
 * Runs real child processes and checks their output, exit status, environment, descriptors and
 * cleanup. run_process blocks until the child has ended and returns a result, while start_process
 * hands back a ChildProcess that is polled through wait_for and collects output meanwhile. Tests
 * that look at inherited streams run inside run_captured, and the flooding test adds memory and
 * time limits through run_limited. The tests use /bin/sh and /proc, so they need Linux, and the
 * reaping test needs a process with no other children.
 */
#include "env/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "errors.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

using dorvy::testing::run_captured;
using dorvy::testing::TempDir;

// With check off, a failing child comes back as a result with its status instead of an exception,
// so tests can inspect it. Leaving env empty makes the child inherit ours.
ProcessResult capture(const Args& args, std::optional<ProcessEnv> env = std::nullopt) {
  return run_process(args, {.capture = true, .env = std::move(env), .check = false});
}

TEST(RunProcess, CapturesBothStreamsAndStatus) {
  auto result = capture({"/bin/sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_EQ(result.returncode, 3);
  EXPECT_EQ(result.stdout_text, "out\n");
  EXPECT_EQ(result.stderr_text, "err");
  EXPECT_EQ(result.args, (Args{"/bin/sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}));
}

TEST(RunProcess, KeepsBytesThatAreNotText) {
  auto result = capture({"/bin/sh", "-c", "printf '\\377\\000\\376'"});
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after the first character.
  EXPECT_EQ(*result.stdout_text, std::string("\xff\0\xfe", 3));
}

TEST(RunProcess, InheritedOutputsAreNotCaptured) {
  auto streams = run_captured([] {
    auto result = run_process({"/bin/sh", "-c", "echo child; echo problem >&2"});
    // Returns 10 if either stream was captured. The echo commands would not give that status, so
    // it points at the capture and not at the child.
    return result.stdout_text || result.stderr_text ? 10 : result.returncode;
  });
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out, "child\n");
  EXPECT_EQ(streams.err, "problem\n");
}

// The child writes straight to the shared descriptor while our text still sits in the stdio
// buffer. Unless that buffer is flushed before the child starts, "child" would come out ahead of
// "before".
TEST(RunProcess, FlushesOurOutputBeforeAnInheritingChild) {
  auto streams = run_captured([] {
    std::fputs("before\n", stdout);  // buffered: stdout is a pipe here
    run_process({"/bin/echo", "child"});
    std::fputs("after\n", stdout);
    return 0;
  });
  EXPECT_EQ(streams.out, "before\nchild\nafter\n");
}

TEST(RunProcess, BareNameIsLookedUpOnPath) {
  EXPECT_EQ(*capture({"echo", "hi"}).stdout_text, "hi\n");
}

// A failed start has to surface in the parent as an exception, not as the exit status of a child
// that could not run its program.
TEST(RunProcess, MissingProgramIsFileNotFoundNamingIt) {
  try {
    capture({"no-such-program-dorvy"});
    FAIL() << "expected FileNotFoundError";
  } catch (const FileNotFoundError& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-program-dorvy"), std::string::npos);
  }
  EXPECT_THROW(capture({"/nonexistent/dir/prog"}), FileNotFoundError);
}

TEST(RunProcess, AnEmptyCommandIsAProgrammingError) {
  EXPECT_THROW(capture({}), std::invalid_argument);
  EXPECT_THROW(start_process({}), std::invalid_argument);
}

// The given map replaces our environment and is not merged into it, so exactly two variables are
// printed. The value "that=1" shows that an equals sign within a value survives.
TEST(RunProcess, EnvironmentIsGivenWhole) {
  auto result = capture({"/usr/bin/env"}, ProcessEnv{{"ONLY", "this"}, {"AND", "that=1"}});
  EXPECT_EQ(*result.stdout_text, "AND=that=1\nONLY=this\n");
}

TEST(RunProcess, NoEnvironmentMeansOurs) {
  ::setenv("DORVY_PROCESS_TEST", "inherited value", 1);
  // The child has to run before the variable is removed again. Its own shell expands the name, so
  // the output proves what the child received.
  auto result = capture({"/bin/sh", "-c", "printf %s \"$DORVY_PROCESS_TEST\""});
  ::unsetenv("DORVY_PROCESS_TEST");
  EXPECT_EQ(*result.stdout_text, "inherited value");
}

TEST(RunProcess, CheckRaisesCommandErrorWithEverything) {
  try {
    run_process({"/bin/sh", "-c", "echo o; echo e >&2; exit 4"},
                {.capture = true, .env = std::nullopt, .check = true});
    FAIL() << "expected CommandError";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.returncode(), 4);
    EXPECT_EQ(error.args().at(0), "/bin/sh");
    EXPECT_EQ(error.stdout_text(), "o\n");
    EXPECT_EQ(error.stderr_text(), "e\n");
  }
  // Checking without capturing must also work, and status 0 must not raise.
  EXPECT_NO_THROW(
      run_process({"/bin/true"}, {.capture = false, .env = std::nullopt, .check = true}));
}

// A process killed by a signal has no exit code, so the signal number is added to 128, as shells
// do: 9 gives 137. "$$" is the shell's own process id, so the direct child is the one that dies.
TEST(RunProcess, SignalDeathIs128PlusSignal) {
  EXPECT_EQ(capture({"/bin/sh", "-c", "kill -9 $$"}).returncode, 128 + 9);
  EXPECT_EQ(run_process({"/bin/sh", "-c", "kill -15 $$"}).returncode, 128 + 15);
}

// Both pipes have to be read together. Reading one to its end first would leave the writer of the
// other blocked on a full pipe, and the shell waiting for it.
TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 64 MiB on each stream, written interleaved, far more than any pipe holds.
  auto result = capture(
      {"/bin/sh", "-c", "head -c 67108864 /dev/zero & head -c 67108864 /dev/zero >&2; wait"});
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.stdout_text->size(), 64u << 20);
  EXPECT_EQ(result.stderr_text->size(), 64u << 20);
}

TEST(RunProcess, ChildSeesOnlyTheStandardDescriptors) {
  TempDir dir;
  // A descriptor of ours without close-on-exec must still not reach the child.
  int fd = ::open((dir.path() / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The duplicate gets a fixed number that the script can name, and dup2 leaves close-on-exec
  // unset on it.
  ASSERT_EQ(::dup2(fd, 50), 50);
  auto result = capture({"/bin/sh", "-c", "[ -e /proc/self/fd/50 ] && echo open || echo closed"});
  ::close(50);
  ::close(fd);
  EXPECT_EQ(*result.stdout_text, "closed\n");
}

TEST(RunProcess, InheritsWorkingDirectory) {
  TempDir dir;
  dorvy::testing::ChangeDir change(dir.path());
  // The program /bin/pwd asks the system for the directory it really runs in.
  EXPECT_EQ(*capture({"/bin/pwd"}).stdout_text, dir.path().string() + "\n");
}

TEST(RunProcess, ManyConcurrentRunsLeakNothing) {
  // The directory iterator holds a descriptor itself, but it does so in both counts and cancels
  // out.
  auto count_fds = [] {
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  };
  int before = count_fds();
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // Five threads with 20 runs each make 100 children; one descriptor left open per run would
    // raise the second count by 100.
    threads.emplace_back([] {
      for (int j = 0; j < 20; ++j) capture({"/bin/sh", "-c", "echo x; echo y >&2"});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count_fds(), before);
}

TEST(ChildProcess, WaitForReportsStillRunningThenTheEnd) {
  ChildProcess child = start_process({"/bin/sh", "-c", "echo started; sleep 0.5; echo done >&2"});
  // The child sleeps for half a second, so a wait of a tenth has to return empty.
  EXPECT_EQ(child.wait_for(std::chrono::milliseconds(100)), std::nullopt);
  std::optional<int> status;
  // At most 100 waits of 0.1 s, about ten seconds, so that a child that never ends fails the test
  // instead of hanging it.
  for (int i = 0; i < 100 && !status; ++i) status = child.wait_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(child.stdout_text(), "started\n");
  EXPECT_EQ(child.stderr_text(), "done\n");
  EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), 0);  // stays ended
}

TEST(ChildProcess, DrainsWhileWaitingInShortSlices) {
  ChildProcess child =
      start_process({"/bin/sh", "-c", "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2"});
  std::optional<int> status;
  // The empty body is intended: wait_for itself must read the pipes. If output were read only
  // after the exit, the child would block on a full pipe and the loop would not end.
  while (!(status = child.wait_for(std::chrono::milliseconds(100)))) {
  }
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(child.stdout_text().size(), 8u << 20);
  EXPECT_EQ(child.stderr_text().size(), 8u << 20);
}

// Runs `body` in a forked child whose address space is capped (where the sanitizers, which
// reserve much address space, allow it) and which is killed should it hang.
int run_limited(const std::function<int()>& body) {
  return run_captured([&] {
#ifndef __SANITIZE_ADDRESS__
           // The cap has room for 1 GiB of output held once. A string doubling from 512 MiB to 1
           // GiB needs both blocks during the copy, which is 1.5 GiB before anything else in the
           // process is counted.
           rlimit memory{3L << 29, 3L << 29};  // 1.5 GiB
           ::setrlimit(RLIMIT_AS, &memory);
#endif
           ::alarm(60);
           return body();
         })
      .status;
}

TEST(ChildProcess, WaitForKeepsItsTimeOutWhileAChildFloods) {
  // Four writers fill the pipe faster than it is read, 1 GiB in all. Every wait of 0.1 s ends
  // within a second (a generous bound), also at the sizes where a growing buffer would be
  // copied whole.
  int status = run_limited([] {
    // The status tells the failures apart: 1 for a wait that overran, 2 for a child that did not
    // end with 0. On the early return the child is still running and is left to its destructor.
    ChildProcess child = start_process(
        {"/bin/sh", "-c", "for i in 1 2 3 4; do head -c 268435456 /dev/zero & done; wait"});
    std::optional<int> status;
    while (!status) {
      auto start = std::chrono::steady_clock::now();
      status = child.wait_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) return 1;
    }
    return *status == 0 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(CollectedOutput, JoinsItsPiecesInOrderAtAnyTime) {
  CollectedOutput output;
  EXPECT_EQ(output.text(), "");
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Sizes grow from 1000 to 199403 bytes and the letter changes with each piece, so a lost or
    // swapped piece changes the text.
    std::string piece(static_cast<size_t>(1000 + i * 997), static_cast<char>('a' + i % 26));
    output.append(piece.data(), piece.size());
    expected += piece;
    // Reads the text at i = 7, 57, 107 and 157, between appends, to show that joining the pieces
    // does not disturb later ones.
    if (i % 50 == 7) {
      EXPECT_EQ(output.text(), expected);
    }
  }
  EXPECT_EQ(output.text(), expected);
}

TEST(ChildProcess, DestroyingARunningChildReapsIt) {
  {
    ChildProcess child = start_process({"/bin/sleep", "30"});
    // The empty result proves that the child is still running when the scope ends, which is the
    // case under test.
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(10)), std::nullopt);
  }
  // No child of ours is left, running or zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that no child exists at all. A running one would have made waitpid return 0, and
  // a zombie its process id.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, MissingProgramIsFileNotFound) {
  // The error comes from starting the process, not from a later wait.
  EXPECT_THROW(start_process({"no-such-program-dorvy"}), FileNotFoundError);
}

}  // namespace
}  // namespace dorvy::env
