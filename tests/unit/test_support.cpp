/*
 * Runs test bodies in forked children, hands back their bytes and exit status, and prepares the
 * directories, files and scripts they use. Both runners flush the parent's streams, fork, and read
 * the child's output to its end before they reap it; waiting first could hang on a child blocked
 * by a full pipe or terminal. run_like_main() builds on run_captured(). write_recording_fake() and
 * read_log() are the two ends of one record format and have to change together.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/cli.hpp"

namespace dorvy::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp() replaces the six X's in place, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "dorvy-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary directory's own path, so that paths built from it
  // equal those the system reports.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave directories without permissions behind.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_directory() follows links, so without the second test a link would change the permissions
    // of a directory outside the tree. The iterator enters a directory only when it is
    // incremented, by which time the permissions added here let it in.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The error goes into a code because an exception leaving a destructor would end the test
  // program.
  fs::remove_all(path_, error);
}

// `from_` is initialized before the body runs, so it holds the directory from before the change.
ChangeDir::ChangeDir(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
ChangeDir::~ChangeDir() {
  std::error_code error;
  fs::current_path(from_, error);
}

void write_file(const fs::path& path, const std::string& text) {
  // A bare file name has an empty parent, for which there is nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as the empty text; read_log() relies on this for a log that
// was never written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  // Mode 0744: only the owner may execute the script.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

namespace {

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // An interrupted read has lost nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    return text;  // EOF, or EIO once the terminal's other side is gone
  }
}

// A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives 143. The
// result alone does not tell this from an ordinary exit with 143.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child is a copy of the whole test process, so it must never return into the test runner. An
// escaping exception becomes status 99. _exit() skips exit handlers and static destructors, and
// also the flushing of stdio, which is therefore done by hand.
[[noreturn]] void run_child(const std::function<int()>& body) {
  int status = 1;
  try {
    status = body();
  } catch (...) {
    status = 99;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace

Captured run_in_pty(const std::function<int()>& body) {
  // Text still buffered here would be copied by the fork and written a second time by the child,
  // into the captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  int master = -1;
  // The child leads a new session with the pseudo-terminal as its standard input, output and
  // error, so both output streams arrive mixed in `out`.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Raw mode: the bytes arrive exactly as written ("\n" is not turned into "\r\n").
    termios settings;
    ::tcgetattr(STDIN_FILENO, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    run_child(body);
  }
  Captured captured;
  captured.out = drain(master);
  captured.status = wait_status(pid);
  ::close(master);
  return captured;
}

CapturedStreams run_captured(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // The copies on descriptors 1 and 2 are enough. Spare write ends would pass to programs the
    // body starts and could hold the pipes open.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    run_child(body);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends have to be closed by now: a read reports the end only when no writer
  // is left, and drain() would otherwise never return.
  CapturedStreams captured;
  // Both pipes are drained at once so that a child writing much to either never stalls.
  std::thread err_reader([&] { captured.err = drain(err_pipe[0]); });
  captured.out = drain(out_pipe[0]);
  // `captured.err` belongs to the thread until this join.
  err_reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  captured.status = wait_status(pid);
  return captured;
}

CapturedStreams run_like_main(const std::function<int()>& body) {
  return run_captured([&] {
    // Done inside the child, so the test process keeps its own standard input.
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    return cli::report_errors(body);
  });
}

// --- Recording fakes ---------------------------------------------------------------------------

namespace {

// A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The format repeats for every argument, so /t/fake called with "a b" and "c" appends "3",
// "/t/fake", "a b" and "c", each ended by a NUL. "exit 0" follows `then` directly, so a `then`
// that is not empty must end in a line break or a semicolon.
void write_recording_fake(const fs::path& path, const fs::path& log, const std::string& then) {
  // The shell's printf writes the whole record at once, so fakes running side by side never
  // interleave their records.
  write_script(path, "printf '%s\\0' \"$(($# + 1))\" \"$0\" \"$@\" >> " +
                         shell_quote(log.string()) + "\n" + then + "exit 0\n");
}

Calls read_log(const fs::path& log, const std::vector<fs::path>& named_by_base) {
  const std::string data = read_file(log);
  std::vector<std::string> fields;
  for (size_t start = 0, end; (end = data.find('\0', start)) != std::string::npos;
       start = end + 1) {
    fields.push_back(data.substr(start, end - start));
  }
  Calls calls;
  for (size_t index = 0; index < fields.size();) {
    // The count includes the program: from the fields "2", "docker", "ps" the call takes the two
    // after the count, and the next record starts at index 3.
    const size_t count = std::stoul(fields[index]);
    // Checked before the iterators are formed, which would otherwise run past the end on a record
    // cut short.
    if (count == 0 || index + 1 + count > fields.size()) {
      throw std::runtime_error("broken record in " + log.string());
    }
    Call call(fields.begin() + static_cast<std::ptrdiff_t>(index + 1),
              fields.begin() + static_cast<std::ptrdiff_t>(index + 1 + count));
    const fs::path program(call[0]);
    for (const auto& dir : named_by_base) {
      // The program's directory must equal `dir` as a whole; one in a subdirectory keeps its full
      // path.
      if (program.parent_path() == dir) call[0] = program.filename().string();
    }
    calls.push_back(std::move(call));
    index += 1 + count;
  }
  return calls;
}

}  // namespace dorvy::testing
