// The virtual environment manager: its paths, the setup steps in their order with their exact
// argument vectors, and runs of the environment's interpreter.
#include "env/venv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "errors.hpp"
#include "output.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

namespace fs = std::filesystem;
using dorvy::testing::Call;
using dorvy::testing::Calls;
using dorvy::testing::CapturedStreams;
using dorvy::testing::kConstructionLines;
using dorvy::testing::raising_only;
using dorvy::testing::read_log;
using dorvy::testing::run_like_main;
using dorvy::testing::TempDir;
using dorvy::testing::write_recording_fake;

// A scratch project with a fake `python` first on PATH. Every fake program records its calls in
// one log, so the order of the steps shows; the PATH's programs are named by their base names.
// The system python's "-m venv ... DIR" lays out DIR/bin/python and DIR/bin/pip as more fakes.
// FAKE_FAIL="<program> <first argument>" makes that step print and exit with status 7.
class Fakes {
 public:
  Fakes() {
    // Each fake first prints PYTHONPATH and DORVY_MARK to stdout and a line to stderr, so a test
    // can see which environment reached it. It then compares FAKE_FAIL with its own base name and
    // first argument: "pip install" stops any pip called with install, whatever directory it sits
    // in. With FAKE_FAIL unset the word is empty and the pattern always holds a space, so nothing
    // fails.
    const std::string failing =
        "echo \"out:$PYTHONPATH:$DORVY_MARK\"\necho err >&2\n"
        "case \"$FAKE_FAIL\" in \"$(basename \"$0\") $1\") exit 7;; esac\n";
    // These two must exist before the fake system python runs, because that script copies them
    // into the new environment. They share its log, which keeps the calls of all three programs in
    // one sequence.
    write_recording_fake(templates() / "python", log_path(), failing);
    write_recording_fake(templates() / "pip", log_path(), failing);
    // The tail relies on the argument order in creation(): for "-m venv --system-site-packages
    // --upgrade DIR" the directory is $5. The failure check comes first, so a failed creation lays
    // out nothing. The option --remove-destination deletes an existing entry before copying, which
    // lets creation replace a dangling bin/python link rather than trip over it.
    write_recording_fake(
        bin() / "python", log_path(),
        failing +
            "if [ \"$1 $2\" = '-m venv' ]; then mkdir -p \"$5/bin\" && cp --remove-destination '" +
            templates().string() + "/python' '" + templates().string() + "/pip' \"$5/bin/\"; fi\n");
    // run() makes this the working directory of the child, so it has to exist before any test body
    // starts.
    fs::create_directory(project());
  }

  fs::path project() const { return dir_.path() / "project"; }
  fs::path venv() const { return project() / ".venv"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  Calls calls() const { return read_log(log_path(), {bin()}); }
  // Lays out a complete environment without running anything.
  void make_venv(const fs::path& at) const {
    // copy_file carries over the permission bits, so the copies can be executed, and it throws
    // when the target exists. Call this once for each path.
    fs::create_directories(at / "bin");
    fs::copy_file(templates() / "python", at / "bin/python");
    fs::copy_file(templates() / "pip", at / "bin/pip");
  }
  // The calls that construction makes, for an environment at `venv`.
  static Call creation(const std::string& venv) {
    // The program is the bare "python" because calls() shortens the programs found in bin(). An
    // environment's own programs keep their full paths, as in pip_steps(). The directory must stay
    // last, where the fake reads it as $5.
    return {"python", "-m", "venv", "--system-site-packages", "--upgrade", venv};
  }
  static Calls pip_steps(const std::string& venv) {
    // The order matters: ensurepip runs through the environment's python before the environment's
    // pip upgrades itself.
    return {{venv + "/bin/python", "-um", "ensurepip"},
            {venv + "/bin/pip", "install", "--upgrade", "pip"}};
  }

  // Runs `body` as main would, in a child working in the project, with the fakes first on PATH
  // (or `path` alone), our own environment holding DORVY_MARK, and FAKE_FAIL set to `fail`.
  CapturedStreams run(const std::function<void()>& body, const char* fail = nullptr,
                      const std::string& path = "") const {
    // The variables and the working directory are set inside the child, so cases can't affect one
    // another or the test process. The default PATH keeps /usr/bin and /bin behind the fakes
    // because their scripts call basename, mkdir and cp. PYTHONPATH is cleared so that the first
    // field of the "out:" line is empty unless a test supplies a value.
    return run_like_main([&] {
      ::setenv("PATH", path.empty() ? (bin().string() + ":/usr/bin:/bin").c_str() : path.c_str(),
               1);
      ::setenv("DORVY_MARK", "ours", 1);
      ::unsetenv("PYTHONPATH");
      if (fail) ::setenv("FAKE_FAIL", fail, 1);
      fs::current_path(project());
      body();
      return 0;
    });
  }

 private:
  // The directory is made on demand, since the constructor asks for it before anything else
  // exists. Later calls find it there and change nothing.
  fs::path templates() const {
    fs::create_directories(dir_.path() / "templates");
    return dir_.path() / "templates";
  }
  fs::path log_path() const { return dir_.path() / "log"; }

  // Every path above derives from this directory, so two Fakes objects never share a log or a
  // project.
  TempDir dir_;
};

// The head is taken by value, so the caller's list stays as it was.
Calls concat(Calls head, const Calls& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Construction upgrades pip even in a complete environment; only the creation step depends on the
// layout. A missing bin/pip alone is enough to bring creation back.
TEST(VirtualEnvironment, ConstructionRunsTheStepsTheLayoutNeeds) {
  struct Case {
    const char* name;
    void (*lay_out)(const Fakes&);
    void (*construct)();
    // Decides both expectations below: whether the creation call leads the log and whether its
    // progress line leads the output.
    bool created;
  };
  const Case cases[] = {
      {"no environment", [](const Fakes&) {}, [] { VirtualEnvironment venv(".venv"); }, true},
      {"complete environment", [](const Fakes& f) { f.make_venv(f.venv()); }, [] { get_venv(); },
       false},
      {"environment without pip",
       [](const Fakes& f) {
         f.make_venv(f.venv());
         fs::remove(f.venv() / "bin/pip");
       },
       [] { get_venv(); }, true},
  };
  for (const auto& c : cases) {
    // A fresh object for each case starts with an empty log, so the whole call list can be
    // compared.
    Fakes fakes;
    c.lay_out(fakes);
    auto streams = fakes.run(c.construct);
    ASSERT_EQ(streams.status, 0) << c.name << ": " << streams.err;
    const std::string venv = fakes.venv().string();
    const Calls pip_steps = Fakes::pip_steps(venv);
    EXPECT_EQ(fakes.calls(), c.created ? concat({Fakes::creation(venv)}, pip_steps) : pip_steps)
        << c.name;
    EXPECT_EQ(streams.out,
              (c.created ? "Creating virtual environment...\n" : "") + kConstructionLines)
        << c.name;
    EXPECT_EQ(streams.err, "") << c.name;
  }
}

// Whether creation ran stands in for the answer exists gave beforehand: a creation call in the log
// means the environment was judged incomplete.
TEST(VirtualEnvironment, ExistsTestsPathPythonAndPipFollowingLinks) {
  struct Case {
    const char* name;
    void (*lay_out)(const Fakes&);
    bool exists;
  };
  const Case cases[] = {
      {"nothing", [](const Fakes&) {}, false},
      {"directory only", [](const Fakes& f) { fs::create_directories(f.venv() / "bin"); }, false},
      {"complete", [](const Fakes& f) { f.make_venv(f.venv()); }, true},
      {"python a dangling link",
       [](const Fakes& f) {
         // No python3.11 is laid out in bin, so the link entry is present but leads nowhere. A
         // check that did not follow links would take this environment for complete.
         f.make_venv(f.venv());
         fs::remove(f.venv() / "bin/python");
         fs::create_symlink("python3.11", f.venv() / "bin/python");
       },
       false},
      {"pip a link to a file",
       [](const Fakes& f) {
         // The relative link resolves against bin, where pip3 now holds the file, so this counts
         // as a working pip.
         f.make_venv(f.venv());
         fs::rename(f.venv() / "bin/pip", f.venv() / "bin/pip3");
         fs::create_symlink("pip3", f.venv() / "bin/pip");
       },
       true},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    c.lay_out(fakes);
    // Construction would repair the environment, so the test reads exists before and after.
    auto streams = fakes.run([&] {
      VirtualEnvironment venv(".venv");
      // By this point every case must be complete, because creation has supplied whatever was
      // missing. The throw turns a wrong answer into a failed status in the parent.
      if (!venv.exists()) throw std::runtime_error("incomplete after construction");
    });
    EXPECT_EQ(streams.status, 0) << c.name << ": " << streams.err;
    const Calls calls = fakes.calls();
    // The emptiness test guards calls[0]. Creation can only be the first call, as the pip steps
    // need its result.
    bool created = !calls.empty() && calls[0] == Fakes::creation(fakes.venv().string());
    EXPECT_EQ(created, !c.exists) << c.name;
  }
}

TEST(VirtualEnvironment, PathsAreAbsoluteNormalisedAndResolved) {
  // One project serves all the cases, so the log adds up over them and the count at the end covers
  // every run. The first case creates .venv and the second finds it there under another spelling.
  Fakes fakes;
  // The directory is real, so sub/../.venv/ can be walked on disk as well as shortened as text.
  fs::create_directories(fakes.project() / "sub");
  fakes.make_venv(fakes.project() / "real-env");
  fs::create_directory_symlink("real-env", fakes.project() / "linked");
  const std::string project = fakes.project().string();
  struct Case {
    const char* given;
    std::string path;
  };
  const Case cases[] = {
      {".venv", project + "/.venv"},
      {"sub/../.venv/", project + "/.venv"},
      {"./linked", project + "/real-env"},
      {"linked/./", project + "/real-env"},
  };
  for (const auto& c : cases) {
    auto streams = fakes.run([&] {
      VirtualEnvironment venv(c.given);
      write_out(venv.path() + "\n" + venv.python() + "\n" + venv.pip() + "\n");
    });
    EXPECT_EQ(streams.status, 0) << c.given << ": " << streams.err;
    std::string expected = c.path + "\n" + c.path + "/bin/python\n" + c.path + "/bin/pip\n";
    // A search rather than an equality check, because the construction lines are printed to the
    // same stream first.
    EXPECT_NE(streams.out.find(expected), std::string::npos) << c.given << ": " << streams.out;
  }
  // The linked environment was complete: no creation step ran for it.
  const Calls calls = fakes.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Fakes::creation(project + "/real-env")), 0);
}

// The expected path comes from following each link before applying what comes after it. With sub
// leading to deep/inner, sub/../env becomes deep/inner/../env and so project/deep/env, whereas
// shortening the text first would give project/env. Parts that don't exist yet are kept as
// written.
TEST(VirtualEnvironment, DanglingLinksAreFollowedAsFarAsThePathExists) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> links;  // link (in the project), target
    std::vector<const char*> directories;                    // made first, in the project
    const char* expected;  // the environment's path, relative to the scratch directory
  };
  const Case cases[] = {
      {"relative target missing", {{".venv", "envs/real"}}, {}, "project/envs/real"},
      {"target with a trailing separator", {{".venv", "envs/real/"}}, {}, "project/envs/real"},
      {"chain of links", {{".venv", "next"}, {"next", "envs/real"}}, {}, "project/envs/real"},
      {"outside the project", {{".venv", "../outside/env"}}, {}, "outside/env"},
      {"dot-dot after a linked directory",
       {{"sub", "deep/inner"}, {".venv", "sub/../env"}},
       {"deep/inner"},
       "project/deep/env"},
      {"missing part below an existing one", {{".venv", "deep/x/y"}}, {"deep"}, "project/deep/x/y"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    // Directories come before links so that sub has an existing target when the child resolves the
    // path.
    for (const char* directory : c.directories) fs::create_directories(fakes.project() / directory);
    for (const auto& [link, target] : c.links) fs::create_symlink(target, fakes.project() / link);
    auto streams = fakes.run([] {
      VirtualEnvironment venv(".venv");
      write_out("path=" + venv.path() + "\n");
    });
    ASSERT_EQ(streams.status, 0) << c.name << ": " << streams.err;
    // The base is the scratch directory, one level above the project, since one target climbs out
    // of the project.
    const std::string expected = (fakes.project().parent_path() / c.expected).string();
    EXPECT_NE(streams.out.find("path=" + expected + "\n"), std::string::npos)
        << c.name << ": " << streams.out;
    // The environment is created where the links lead.
    const Calls calls = fakes.calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls[0], Fakes::creation(expected)) << c.name;
  }
}

// The two links point at each other, so resolving never ends in a real path. Empty output shows
// that the error comes before the "Creating virtual environment..." line, and the message names
// the absolute path of the link that was asked for.
TEST(VirtualEnvironment, LinkLoopIsAOneLineError) {
  Fakes fakes;
  fs::create_symlink("loop", fakes.project() / ".venv");
  fs::create_symlink(".venv", fakes.project() / "loop");
  auto streams = fakes.run([] { get_venv(); });
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.err, "Too many levels of symbolic links: '" + fakes.venv().string() + "'\n");
  EXPECT_EQ(streams.out, "");
}

TEST(VirtualEnvironment, SetupStepsHaveTheirTextsAndVectors) {
  struct Case {
    const char* text;
    void (*step)(const VirtualEnvironment&);
    std::vector<std::string> args;  // after the environment's pip
  };
  // Extras are joined with commas inside the brackets, in the order given and with duplicates
  // kept: web, test, web gives ".[web,test,web]". With no extras, install() passes a plain "." and
  // ensure_lint_tools() leaves out the "-e" pair altogether.
  const Case cases[] = {
      {"Installing build tools",
       [](const VirtualEnvironment& v) { v.ensure_build_tools(); },
       {"install", "build", "wheel"}},
      {"Installing test tools",
       [](const VirtualEnvironment& v) { v.ensure_test_tools(); },
       {"install", "-e", ".[test]"}},
      {"Installing lint tools",
       [](const VirtualEnvironment& v) { v.ensure_lint_tools({}); },
       {"install", "ruff", "vulture", "basedpyright", "dodgy", "pyroma"}},
      {"Installing lint tools",
       [](const VirtualEnvironment& v) {
         v.ensure_lint_tools({"docs", "test"});
       },
       {"install", "ruff", "vulture", "basedpyright", "dodgy", "pyroma", "-e", ".[docs,test]"}},
      {"Installing requirements",
       [](const VirtualEnvironment& v) { v.install(); },
       {"install", "--quiet", "--editable", "."}},
      {"Installing requirements",
       [](const VirtualEnvironment& v) { v.install({"web"}); },
       {"install", "--quiet", "--editable", ".[web]"}},
      {"Installing requirements",
       [](const VirtualEnvironment& v) {
         v.install({"web", "test", "web"});
       },
       {"install", "--quiet", "--editable", ".[web,test,web]"}},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.make_venv(fakes.venv());
    // The environment is already complete, so the log holds the two pip steps and then the one
    // call under test.
    auto streams = fakes.run([&] { c.step(get_venv()); });
    ASSERT_EQ(streams.status, 0) << c.text << ": " << streams.err;
    Call expected = {fakes.venv().string() + "/bin/pip"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    // The two pip steps of construction come first.
    EXPECT_EQ(fakes.calls(), concat(Fakes::pip_steps(fakes.venv().string()), {expected})) << c.text;
    EXPECT_EQ(streams.out, kConstructionLines + c.text + "...\n");
  }
}

TEST(VirtualEnvironment, FailingStepShowsItsOutputAndStopsConstruction) {
  Fakes fakes;
  fakes.make_venv(fakes.venv());
  // The value "pip install" hits the upgrade step, the first pip call whose first argument is
  // install. The ensurepip step passes because its program is python and its first argument is
  // -um.
  auto streams = fakes.run([] { get_venv().ensure_build_tools(); }, "pip install");
  EXPECT_EQ(streams.status, 1);
  // PYTHONPATH is unset, hence the empty field between the colons. The step's own line break is
  // followed by one more, on stderr as well.
  EXPECT_EQ(streams.out, kConstructionLines + "out::ours\n\n");
  const std::string pip = fakes.venv().string() + "/bin/pip";
  EXPECT_EQ(streams.err, "err\n\nCommand '" + pip +
                             " install --upgrade pip' returned non-zero exit status 7.\n");
  // The build tools were never installed.
  EXPECT_EQ(fakes.calls(), Fakes::pip_steps(fakes.venv().string()));
}

// PATH is the fakes' directory alone, so removing its python leaves no other to be found in
// /usr/bin. The progress line still appears, as it is printed before the program is started.
TEST(VirtualEnvironment, MissingPythonOnThePathIsAFileNotFoundError) {
  Fakes fakes;
  fs::remove(fakes.bin() / "python");
  auto streams =
      fakes.run([] { raising_only<FileNotFoundError>(get_venv); }, nullptr, fakes.bin().string());
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.out, "Creating virtual environment...\n");
  EXPECT_EQ(streams.err, "No such file or directory: 'python'\n");
}

// DORVY_MARK still reads "ours" when only PYTHONPATH is passed, which shows that the given
// variables are added to the inherited ones and don't replace the whole set. The last case shows
// that a given value wins over an inherited one.
TEST(VirtualEnvironmentRun, PassesTheArgumentsAndLaysTheEnvironmentOverOurs) {
  struct Case {
    const char* name;
    const char* env_name;  // one variable laid over ours, or none
    const char* env_value;
    bool chronic;
    bool capture_output;
    const char* out;       // what reaches our standard output
    const char* captured;  // nullptr: not captured
  };
  const Case cases[] = {
      {"inherited", nullptr, nullptr, false, false, "out::ours\n", nullptr},
      {"inherited with env", "PYTHONPATH", "/extra", false, false, "out:/extra:ours\n", nullptr},
      {"captured with env", "PYTHONPATH", "/extra", false, true, "", "out:/extra:ours\n"},
      {"chronic with env", "PYTHONPATH", "/extra", true, false, "", "out:/extra:ours\n"},
      {"env overriding ours", "DORVY_MARK", "theirs", false, true, "", "out::theirs\n"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    fakes.make_venv(fakes.venv());
    auto streams = fakes.run([&] {
      auto venv = get_venv();
      VenvRunOptions options{std::nullopt, c.chronic, c.capture_output};
      if (c.env_name) options.env = ProcessEnv{{c.env_name, c.env_value}};
      auto result = venv.run({"-um", "pytest", "-vv", "tests"}, options);
      flush_out();
      auto captured = c.captured ? std::optional<std::string>(c.captured) : std::nullopt;
      // Comparing optionals keeps "not captured" apart from "captured but empty". The inherited
      // cases must therefore return no text at all, not an empty string.
      if (result.returncode != 0 || result.stdout_text != captured ||
          result.args != Args{venv.python(), "-um", "pytest", "-vv", "tests"}) {
        throw std::runtime_error("unexpected result");
      }
    });
    EXPECT_EQ(streams.status, 0) << c.name << ": " << streams.err;
    EXPECT_EQ(streams.out, kConstructionLines + c.out) << c.name;
    const Calls calls = fakes.calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    // Construction has already logged its pip steps, so the call under test is the last one.
    EXPECT_EQ(calls.back(),
              (Call{fakes.venv().string() + "/bin/python", "-um", "pytest", "-vv", "tests"}))
        << c.name;
  }
}

TEST(VirtualEnvironmentRun, FailureIsReturnedUnlessChronic) {
  Fakes other;
  other.make_venv(other.venv());
  auto streams = other.run([&] {
    // The environment is built before FAKE_FAIL is set. Its ensurepip step is also "python -um"
    // and would otherwise fail with status 7 before the runs under test.
    auto venv = get_venv();
    ::setenv("FAKE_FAIL", "python -um", 1);
    auto result =
        venv.run({"-um", "x"}, {.env = std::nullopt, .chronic = false, .capture_output = true});
    if (result.returncode != 7 || result.stderr_text != "err\n") {
      throw std::runtime_error("status not returned");
    }
    try {
      venv.run({"-um", "x"}, {.env = std::nullopt, .chronic = true, .capture_output = false});
    } catch (const CommandError& error) {
      // Returning here is the only way to succeed. A wrong status, a wrong text or no error at all
      // reaches the throw below.
      if (error.returncode() == 7 && error.stdout_text() == "out::ours\n") return;
    }
    throw std::runtime_error("chronic failure not raised");
  });
  EXPECT_EQ(streams.status, 0) << streams.err;
  // Only the chronic failure showed its output.
  EXPECT_EQ(streams.out, kConstructionLines + "out::ours\n\n");
  // Both runs wrote "err", but the captured one kept it in its result, so the line shows once with
  // the added line break.
  EXPECT_EQ(streams.err, "err\n\n");
}

}  // namespace
}  // namespace dorvy::env
