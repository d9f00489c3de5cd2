// The lint runner: the installs, the five concurrent checks, the config-diff child's
// PYTHONPATH, the status display on a terminal, the report and errors of a check.
#include "env/lint.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "env/signals.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"
#include "terminal.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

namespace fs = std::filesystem;
using config::ProjectConfig;
using dorvy::testing::Call;
using dorvy::testing::Calls;
using dorvy::testing::Captured;
using dorvy::testing::CapturedStreams;
using dorvy::testing::kConstructionLines;
using dorvy::testing::raising_only;
using dorvy::testing::read_file;
using dorvy::testing::read_log;
using dorvy::testing::run_captured;
using dorvy::testing::run_in_pty;
using dorvy::testing::run_like_main;
using dorvy::testing::TempDir;
using dorvy::testing::write_file;
using dorvy::testing::write_recording_fake;

const char* const kTools[] = {"ruff", "basedpyright", "dodgy", "pyroma", "dorvy"};
const std::string kErase5 = [] {
  std::string erase;
  for (int i = 0; i < 5; ++i) erase += "\x1b[2K\x1b[1A";
  return erase;
}();

// Runs `body` in a forked child on a pseudo-terminal, with its errors reported as main does.
Captured run_like_main_on_terminal(const std::function<int()>& body) {
  return run_in_pty([&] { return cli::report_errors(body); });
}

// A project whose .venv/bin/python runs "-um TOOL ..." as a fake linter, with a fake `dorvy`
// first on PATH. The environment's python and pip and that dorvy record their calls in one log.
// Each fake check writes "out of TOOL" and "err of TOOL", and exits with the status in the file
// status-TOOL. A file sleep-TOOL holds seconds to sleep first; a file quiet-TOOL silences it;
// with a file together, every check waits until all five have started (and fails with 99 when
// they do not all start). A check notes a termination signal it gets in log-signal-TOOL and
// ends; a file signal-parent-TOOL holds the signal that check sends to its parent a moment after
// all have started.
class LintFakes {
 public:
  LintFakes() {
    const std::string check =
        "D='" + dir_.path().string() + "'\n" +
        R"(on() { echo $1 >> "$D/log-signal-$tool"; kill $pid 2>/dev/null; touch "$D/finished-$tool"; exit 1; }
trap 'on TERM' TERM; trap 'on INT' INT; trap 'on HUP' HUP
touch "$D/started-$tool"
if [ -f "$D/together" ]; then
  n=0
  while [ $(ls "$D" | grep -c '^started-') -lt 5 ]; do
    n=$((n+1)); [ $n -gt 200 ] && exit 99; sleep 0.05
  done
fi
[ -f "$D/signal-parent-$tool" ] && { sleep 0.3; kill -$(cat "$D/signal-parent-$tool") $PPID; }
[ -f "$D/sleep-$tool" ] && { sleep $(cat "$D/sleep-$tool") & pid=$!; wait $pid; }
if [ ! -f "$D/quiet-$tool" ]; then echo "out of $tool"; echo "err of $tool" >&2; fi
touch "$D/finished-$tool"
exit $(cat "$D/status-$tool" 2>/dev/null || echo 0)
)";
    write_recording_fake(
        venv() / "bin/python", log_path(),
        "if [ \"$1\" = -um ] && [ \"$2\" != ensurepip ]; then tool=$2\n" + check + "fi\n");
    write_recording_fake(venv() / "bin/pip", log_path());
    write_recording_fake(bin() / "dorvy", log_path(),
                         "tool=dorvy\necho \"PYTHONPATH=${PYTHONPATH-unset}\" >> '" +
                             dir_.path().string() + "/log-dorvy-env'\n" + check);
    write_file(project() / "pyproject.toml", "[project]\nname = \"sample\"\nversion = \"1.0\"\n");
  }

  fs::path project() const { return dir_.path() / "project"; }
  fs::path venv() const { return project() / ".venv"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  // Every call in order, the fakes named by their base names.
  Calls calls() const { return read_log(log_path(), {venv() / "bin", bin()}); }
  // The calls of `pip`, of `dorvy`, or of the check run as the environment's module `tool`.
  Calls calls_of(const std::string& tool) const {
    Calls found;
    for (auto& call : calls()) {
      bool module = call[0] == "python" && call.size() > 2 && call[1] == "-um" && call[2] == tool;
      if (module || call[0] == tool) found.push_back(std::move(call));
    }
    return found;
  }
  std::string log(const std::string& name) const {
    return read_file(dir_.path() / ("log-" + name));
  }
  bool has(const std::string& name) const { return fs::exists(dir_.path() / name); }
  void set(const std::string& name, const std::string& value) const {
    write_file(dir_.path() / name, value);
  }

  // Runs run_lint in the project, with the fakes first on PATH or `path` alone, and returns its
  // result.
  int lint_here(const std::string& pyproject = kPlain, bool fix = false,
                const std::string& path = "") const {
    ::setenv("PATH", path.empty() ? (bin().string() + ":/usr/bin:/bin").c_str() : path.c_str(), 1);
    fs::current_path(project());
    VirtualEnvironment venv(".venv");
    return run_lint(venv, ProjectConfig(ProjectConfig::Bytes{pyproject}), fix);
  }
  // Runs lint_here as main would, on pipes or on a pseudo-terminal.
  CapturedStreams lint(const std::string& pyproject = kPlain, bool fix = false) const {
    return run_like_main([&] { return lint_here(pyproject, fix); });
  }
  Captured lint_on_terminal(const std::string& pyproject = kPlain) const {
    return run_like_main_on_terminal([&] { return lint_here(pyproject); });
  }

  static inline const std::string kPlain = "[project]\nname = \"sample\"\nversion = \"1.0\"\n";
  fs::path log_path() const { return dir_.path() / "calls.log"; }

 private:
  TempDir dir_;
};

const std::string kSetupLines =
    kConstructionLines + "Installing lint tools...\nInstalling requirements...\n";
const Call kLintTools = {"pip", "install", "ruff", "vulture", "basedpyright", "dodgy", "pyroma"};
const Call kUpgradePip = {"pip", "install", "--upgrade", "pip"};

TEST(RunLintAsync, ConfigDiffChildGetsModulePathFirst) {
  struct Case {
    const char* name;
    const char* inherited;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {"unset", nullptr, MODULE_PATH()},
      {"empty", "", MODULE_PATH()},
      {"two entries", "/a:/b", MODULE_PATH() + ":/a:/b"},
  };
  for (const auto& c : cases) {
    LintFakes fakes;
    fakes.set("status-dorvy", "3");
    auto streams = run_captured([&] {
      ::setenv("PATH", (fakes.bin().string() + ":/usr/bin:/bin").c_str(), 1);
      if (c.inherited) {
        ::setenv("PYTHONPATH", c.inherited, 1);
      } else {
        ::unsetenv("PYTHONPATH");
      }
      fs::current_path(fakes.project());
      VirtualEnvironment venv(".venv");
      auto result = run_lint_async(venv, "dorvy", {"config-diff"});
      const char* ours = ::getenv("PYTHONPATH");
      bool kept = c.inherited ? (ours && std::string(ours) == c.inherited) : ours == nullptr;
      write_out(std::to_string(result.returncode) + "|" + result.stdout_text + "|" +
                result.stderr_text + "|" + (kept ? "kept" : "changed"));
      return 0;
    });
    EXPECT_EQ(streams.out, kConstructionLines + "3|out of dorvy\n|err of dorvy\n|kept") << c.name;
    EXPECT_EQ(fakes.log("dorvy-env"), "PYTHONPATH=" + c.expected + "\n") << c.name;
    EXPECT_EQ(fakes.calls_of("dorvy"), (Calls{{"dorvy", "config-diff"}})) << c.name;
  }
}

TEST(RunLintAsync, OtherToolsRunAsModulesOfTheEnvironment) {
  LintFakes fakes;
  fakes.set("status-pyroma", "4");
  auto streams = run_captured([&] {
    fs::current_path(fakes.project());
    VirtualEnvironment venv(".venv");
    flush_out();
    auto result = run_lint_async(venv, "pyroma", {".", "extra"});
    write_out(std::to_string(result.returncode) + "|" + result.stdout_text + "|" +
              result.stderr_text);
    return 0;
  });
  EXPECT_EQ(streams.out, kConstructionLines + "4|out of pyroma\n|err of pyroma\n");
  EXPECT_EQ(fakes.calls_of("pyroma"), (Calls{{"python", "-um", "pyroma", ".", "extra"}}));
}

TEST(RunLint, InstallsWithTheGroupsInDocumentOrder) {
  struct Case {
    const char* name;
    std::string pyproject;
    std::vector<std::string> lint_extra;  // after the lint tools
    const char* requirements;             // what is installed editable
  };
  const std::string head = "[project]\nname = \"s\"\nversion = \"1\"\n";
  const Case cases[] = {
      {"no groups", head, {}, "."},
      {"empty table", head + "[project.optional-dependencies]\n", {}, "."},
      {"four groups",
       head + "[project.optional-dependencies]\ndocs = [\"a\"]\ntest = [\"b\"]\nLint = [\"c\"]\n"
              "dev = [\"d\"]\n",
       {"-e", ".[docs,test,Lint,dev]"},
       ".[test,dev]"},
      {"lint only",
       head + "[project.optional-dependencies]\nlint = [\"c\"]\nweb = [\"w\"]\n",
       {"-e", ".[lint,web]"},
       ".[lint]"},
  };
  for (const auto& c : cases) {
    LintFakes fakes;
    auto streams = fakes.lint(c.pyproject);
    EXPECT_EQ(streams.status, 0) << c.name << ": " << streams.err;
    Call lint_tools = kLintTools;
    lint_tools.insert(lint_tools.end(), c.lint_extra.begin(), c.lint_extra.end());
    // Construction's own pip step comes first.
    EXPECT_EQ(
        fakes.calls_of("pip"),
        (Calls{
            kUpgradePip, lint_tools, {"pip", "install", "--quiet", "--editable", c.requirements}}))
        << c.name;
  }
}

TEST(RunLint, TheFiveChecksWithTheirArgumentsRunAtOnce) {
  for (bool fix : {false, true}) {
    LintFakes fakes;
    fakes.set("together", "");
    auto streams = fakes.lint(LintFakes::kPlain, fix);
    EXPECT_EQ(streams.status, 0) << streams.err;
    Call ruff = {"python", "-um", "ruff", "check"};
    if (fix) ruff.push_back("--fix");
    EXPECT_EQ(fakes.calls_of("ruff"), Calls{ruff});
    EXPECT_EQ(fakes.calls_of("basedpyright"),
              (Calls{{"python", "-um", "basedpyright", "--project=pyproject.toml"}}));
    EXPECT_EQ(fakes.calls_of("dodgy"), (Calls{{"python", "-um", "dodgy", "--zero-exit"}}));
    EXPECT_EQ(fakes.calls_of("pyroma"), (Calls{{"python", "-um", "pyroma", "."}}));
    EXPECT_EQ(fakes.calls_of("dorvy"), (Calls{{"dorvy", "config-diff"}}));
    EXPECT_EQ(fakes.calls_of("vulture"), Calls{});
  }
}

TEST(RunLint, ReportOffATerminal) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;  // files of the fakes
    int status;
    std::string out;  // after the set-up lines
    std::string err;
  };
  const Case cases[] = {
      {"all pass",
       {},
       0,
       "Running linters...\nruff: PASS\nbasedpyright: PASS\ndodgy: PASS\npyroma: PASS\n"
       "dorvy: PASS\n",
       ""},
      // Slow checks must not change the report's order.
      {"failures show their output and the count",
       {{"status-basedpyright", "1"},
        {"status-dorvy", "3"},
        {"status-dodgy", "0"},
        {"quiet-dodgy", ""},
        {"sleep-ruff", "0.4"}},
       2,
       "Running linters...\nruff: PASS\nbasedpyright: FAIL (1)\nout of basedpyright\n\n"
       "dodgy: PASS\npyroma: PASS\ndorvy: FAIL (3)\nout of dorvy\n\n2 failed\n",
       "err of basedpyright\n\nerr of dorvy\n\n"},
      {"a failed check that wrote nothing prints empty lines",
       {{"status-pyroma", "5"}, {"quiet-pyroma", ""}},
       1,
       "Running linters...\nruff: PASS\nbasedpyright: PASS\ndodgy: PASS\npyroma: FAIL (5)\n\n"
       "dorvy: PASS\n1 failed\n",
       "\n"},
  };
  for (const auto& c : cases) {
    LintFakes fakes;
    for (const auto& [name, value] : c.settings) fakes.set(name, value);
    auto streams = fakes.lint();
    EXPECT_EQ(streams.status, c.status) << c.name;
    EXPECT_EQ(streams.out, kSetupLines + c.out) << c.name;
    EXPECT_EQ(streams.err, c.err) << c.name;
  }
}

TEST(RunLint, CheckErrorIsRaisedAtItsTurnInTheReport) {
  LintFakes fakes;
  fs::remove(fakes.bin() / "dorvy");
  fakes.set("status-dodgy", "2");
  auto streams = run_like_main([&] {
    // Only the system directories: no dorvy to be found.
    return raising_only<FileNotFoundError>(
        [&] { return fakes.lint_here(LintFakes::kPlain, false, "/usr/bin:/bin"); });
  });
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.out, kSetupLines +
                             "Running linters...\nruff: PASS\nbasedpyright: PASS\n"
                             "dodgy: FAIL (2)\nout of dodgy\n\npyroma: PASS\n");
  EXPECT_EQ(streams.err, "err of dodgy\n\nNo such file or directory: 'dorvy'\n");
}

TEST(RunLint, ConfigErrorStopsBeforeAnyInstall) {
  LintFakes fakes;
  auto streams = fakes.lint("[tool.x]\na = 1\n");
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.err, "pyproject.toml has no [project] table\n");
  EXPECT_EQ(fakes.calls_of("ruff"), Calls{});
  // Only the construction's pip step ran.
  EXPECT_EQ(fakes.calls_of("pip"), Calls{kUpgradePip});
}

TEST(RunLint, FailedInstallStartsNoCheck) {
  LintFakes fakes;
  write_recording_fake(fakes.venv() / "bin/pip", fakes.log_path(),
                       "case \"$2\" in ruff) echo broken; exit 1;; esac\n");
  auto streams = fakes.lint();
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.out, kConstructionLines + "Installing lint tools...\nbroken\n\n");
  EXPECT_FALSE(fakes.has("started-ruff"));
  EXPECT_FALSE(fakes.has("started-dorvy"));
  EXPECT_EQ(fakes.calls_of("pip"), (Calls{kUpgradePip, kLintTools}));
}

// Splits terminal output from the first display pass on into its passes and the report.
struct Display {
  std::vector<std::vector<std::string>> passes;  // five status texts each, after "tool: "
  std::string rest;                              // what follows the last pass
};

Display parse_display(const std::string& out) {
  Display display;
  size_t pos = out.find("\rruff: ");
  if (pos == std::string::npos) {
    display.rest = out;
    return display;
  }
  while (out.compare(pos, 7, "\rruff: ") == 0) {
    std::vector<std::string> pass;
    for (const char* tool : kTools) {
      std::string start = std::string("\r") + tool + ": ";
      if (out.compare(pos, start.size(), start) != 0) break;
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) break;
      pass.push_back(out.substr(pos + start.size(), end - pos - start.size()));
      pos = end + 1;
    }
    if (pass.size() != 5 || out.compare(pos, kErase5.size(), kErase5) != 0) {
      display.passes.push_back(pass);
      break;
    }
    pos += kErase5.size();
    display.passes.push_back(pass);
  }
  display.rest = out.substr(pos);
  return display;
}

TEST(RunLint, TerminalDisplayRedrawsFiveLinesEveryPass) {
  LintFakes fakes;
  fakes.set("sleep-ruff", "0.5");
  fakes.set("sleep-pyroma", "1.0");
  fakes.set("status-pyroma", "2");
  fakes.set("quiet-pyroma", "");
  auto captured = fakes.lint_on_terminal();
  EXPECT_EQ(captured.status, 1);
  Display display = parse_display(captured.out);
  // Pyroma runs a second: about ten passes.
  ASSERT_GE(display.passes.size(), 5u) << captured.out;
  std::vector<bool> ended(5, false);
  for (size_t k = 0; k < display.passes.size(); ++k) {
    const auto& pass = display.passes[k];
    ASSERT_EQ(pass.size(), 5u) << "pass " << k;
    const std::string running = "[" + std::string(SPINNER_FRAMES[(k + 1) % 10]) + "]";
    for (size_t i = 0; i < 5; ++i) {
      const std::string ended_text = i == 3 ? "FAIL (2)" : "PASS";
      if (pass[i] == running) {
        EXPECT_FALSE(ended[i]) << kTools[i] << " ran again in pass " << k;
      } else {
        EXPECT_EQ(pass[i], ended_text) << kTools[i] << " in pass " << k;
        ended[i] = true;
      }
    }
  }
  // The slow checks showed the spinner in the first pass.
  EXPECT_EQ(display.passes[0][0], "[" + std::string(SPINNER_FRAMES[1]) + "]");
  EXPECT_EQ(display.passes[0][3], "[" + std::string(SPINNER_FRAMES[1]) + "]");
  EXPECT_EQ(display.rest,
            // Standard error shares the terminal: both empty texts show as a line break.
            "ruff: PASS\nbasedpyright: PASS\ndodgy: PASS\npyroma: FAIL (2)\n\n\ndorvy: PASS\n"
            "1 failed\n");
  EXPECT_EQ(captured.out.find("Running linters..."), std::string::npos);
}

TEST(RunLint, TerminalErrorIsRaisedInTheFirstPassThatSeesIt) {
  LintFakes fakes;
  for (const char* tool : {"ruff", "basedpyright", "dodgy", "pyroma"}) {
    fakes.set(std::string("sleep-") + tool, "0.8");
  }
  auto captured = run_like_main_on_terminal([&] {
    try {
      return fakes.lint_here(LintFakes::kPlain, false, "/usr/bin:/bin");
    } catch (const FileNotFoundError&) {
      // Closing the pool waited for the other checks.
      bool waited = true;
      for (const char* tool : {"ruff", "basedpyright", "dodgy", "pyroma"}) {
        waited = waited && fakes.has(std::string("finished-") + tool);
      }
      write_out(waited ? "|waited|" : "|did not wait|");
      throw;
    }
  });
  EXPECT_EQ(captured.status, 1);
  Display display = parse_display(captured.out);
  ASSERT_FALSE(display.passes.empty()) << captured.out;
  // The last pass stopped at dorvy's carriage return; the others were all still running.
  const auto& last = display.passes.back();
  ASSERT_EQ(last.size(), 4u);
  for (const auto& state : last) EXPECT_EQ(state[0], '[');
  EXPECT_EQ(display.rest, "\r|waited|No such file or directory: 'dorvy'\n");
}

TEST(RunLint, TerminationSignalReachesEveryCheckAndErasesTheDisplay) {
  for (bool on_terminal : {false, true}) {
    LintFakes fakes;
    fakes.set("together", "");
    for (const char* tool : kTools) fakes.set(std::string("sleep-") + tool, "10");
    fakes.set("signal-parent-dorvy", "TERM");
    auto body = [&] {
      handle_termination_signals();
      ::alarm(30);
      return fakes.lint_here();
    };
    std::string out;
    int status = 0;
    if (on_terminal) {
      auto captured = run_like_main_on_terminal(body);
      out = captured.out;
      status = captured.status;
    } else {
      auto streams = run_like_main(body);
      out = streams.out;
      status = streams.status;
      EXPECT_EQ(streams.err, "");
    }
    EXPECT_EQ(status, 143) << on_terminal;
    // Every check got the signal and had ended before we did.
    for (const char* tool : kTools) {
      EXPECT_EQ(fakes.log(std::string("signal-") + tool), "TERM\n") << tool;
      EXPECT_TRUE(fakes.has(std::string("finished-") + tool)) << tool;
    }
    // No report: the display is erased, its first line too, or the progress lines stand.
    if (on_terminal) {
      EXPECT_NE(out.find("\rruff: [" + std::string(SPINNER_FRAMES[1]) + "]\n"), std::string::npos);
      EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
      EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
      ASSERT_GE(out.size(), 5u);
      EXPECT_EQ(out.substr(out.size() - 5), "\r\x1b[2K") << out;
    } else {
      EXPECT_EQ(out, kSetupLines + "Running linters...\n");
    }
  }
}

TEST(RunLint, OffATerminalNoControlCharactersAreWritten) {
  LintFakes fakes;
  fakes.set("sleep-dodgy", "0.5");
  auto streams = fakes.lint();
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out.find('\r'), std::string::npos);
  EXPECT_EQ(streams.out.find('\x1b'), std::string::npos);
  for (auto frame : SPINNER_FRAMES) EXPECT_EQ(streams.out.find(frame), std::string::npos);
}

}  // namespace
}  // namespace dorvy::env
