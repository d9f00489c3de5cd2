// The command-line grammar: what each argument list parses to, and which ones are refused.
#include "cli/cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <new>
#include <thread>

#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace dorvy::cli {
namespace {

using dorvy::testing::run_like_main;
using Words = std::vector<std::string>;

// Each call builds a fresh Parser, so no expectation depends on what an earlier one parsed. It
// suits lists that must be accepted; lists that end the run go through parse_like_main, where
// their status and streams can be read.
ParsedArgs parse(const Words& words) { return Parser().parse(words); }

// The fields tell three states apart: a default the command fills in, a field of the command left
// without a value, and a field that belongs to other commands. The last two both read as nullopt,
// while an unset switch of the command itself reads as false.
TEST(Parser, DefaultsOfEachCommand) {
  auto test = parse({"test"});
  EXPECT_EQ(test.command, "test");
  EXPECT_EQ(test.directory, ".");
  EXPECT_EQ(test.wheel, false);
  EXPECT_EQ(test.arch, "x86_64");
  EXPECT_EQ(test.libc, "glibc");
  EXPECT_EQ(test.python, "3.11");
  EXPECT_EQ(test.setup, std::nullopt);
  EXPECT_EQ(test.path, "tests/");
  EXPECT_EQ(test.sdist, std::nullopt);  // fields of other commands hold nothing
  EXPECT_EQ(test.extras, std::nullopt);

  auto build = parse({"build"});
  EXPECT_EQ(build.sdist, false);
  EXPECT_EQ(build.wheel, false);
  EXPECT_EQ(build.native_wheel, false);
  EXPECT_EQ(build.arch, "x86_64");
  // test and build share arch, libc, python and setup, but the path default "tests/" must not leak
  // into build.
  EXPECT_EQ(build.path, std::nullopt);

  auto requirements = parse({"requirements"});
  // An empty list, not nullopt: requirements owns extras, so code behind it can walk the list
  // without first asking whether it is there.
  EXPECT_EQ(requirements.extras, Words{});
  EXPECT_EQ(requirements.wheel, std::nullopt);

  auto lint = parse({"lint"});
  EXPECT_EQ(lint.fix, false);

  auto init = parse({"init"});
  // The options of init have no default, so nullopt means "not given". That keeps it distinct from
  // a name given as the empty string, which the next test checks.
  EXPECT_EQ(init.name, std::nullopt);
  EXPECT_EQ(init.author_email, std::nullopt);

  auto status = parse({"status"});
  EXPECT_EQ(status.command, "status");
  EXPECT_EQ(status.extras, std::nullopt);
  EXPECT_EQ(status.fix, std::nullopt);
}

TEST(Parser, ValuesAreKeptAsWritten) {
  // The directory option belongs to the level above the commands and so stands before "build". The
  // setup text holds a real newline and has to come through as one value.
  auto args = parse({"-C", "some/dir", "build", "--sdist", "--native-wheel", "--arch", "ppc64le",
                     "--libc", "musl", "--python", "3.13.1", "--setup", "echo a\necho b"});
  EXPECT_EQ(args.directory, "some/dir");
  EXPECT_EQ(args.command, "build");
  EXPECT_EQ(args.sdist, true);
  EXPECT_EQ(args.wheel, false);
  EXPECT_EQ(args.native_wheel, true);
  EXPECT_EQ(args.arch, "ppc64le");
  EXPECT_EQ(args.libc, "musl");
  EXPECT_EQ(args.python, "3.13.1");
  EXPECT_EQ(args.setup, "echo a\necho b");

  // Order and repeats survive: the second "web" is neither dropped nor moved.
  EXPECT_EQ(parse({"requirements", "web", "test", "web"}).extras, (Words{"web", "test", "web"}));
  EXPECT_EQ(parse({"--directory", "x", "lint", "--fix"}).fix, true);
  EXPECT_EQ(parse({"--directory", "x", "lint"}).directory, "x");
  // The positional may come before the options of its command.
  EXPECT_EQ(parse({"test", "tests/unit", "--wheel"}).path, "tests/unit");
  // An empty word after the option counts as its value, so the result is "" and not nullopt.
  EXPECT_EQ(parse({"test", "--setup", ""}).setup, "");

  auto init = parse(
      {"init", "--name", "", "--description", "d", "--author-name", "A", "--author-email", "a@b"});
  EXPECT_EQ(init.name, "");  // given empty: a value, not no value
  EXPECT_EQ(init.description, "d");
  EXPECT_EQ(init.author_name, "A");
  EXPECT_EQ(init.author_email, "a@b");
}

// A member pointer lets one table check fields of different names. A word list that matters for
// two fields appears twice, once for each.
TEST(Parser, AJoinedValueIsTheWordAfterTheEqualsSignEvenWhenEmpty) {
  using Field = std::optional<std::string> ParsedArgs::*;
  struct Case {
    Words words;
    Field field;
    // No value means the field must not end up set, either because the list is refused or because
    // the words went elsewhere.
    std::optional<std::string> expected;
  };
  // A joined value starts after the first equals sign, so "--author-email=a=b" gives "a=b". An
  // option without one takes the whole next word even when it looks like an option: after
  // {"--name", "--description="} the name is "--description=" and the description stays unset.
  const Case cases[] = {
      {{"init", "--name=", "--description=Demo"}, &ParsedArgs::name, ""},
      {{"init", "--name=", "--description=Demo"}, &ParsedArgs::description, "Demo"},
      {{"init", "--author-name=", "--x"}, &ParsedArgs::author_name, std::nullopt},  // refused
      {{"init", "--author-email=a=b"}, &ParsedArgs::author_email, "a=b"},
      {{"init", "--name=--description=Demo"}, &ParsedArgs::name, "--description=Demo"},
      {{"init", "--name", "--description="}, &ParsedArgs::name, "--description="},
      {{"init", "--name", "--description="}, &ParsedArgs::description, std::nullopt},
      {{"test", "--arch="}, &ParsedArgs::arch, ""},
      {{"build", "--arch=ppc64le"}, &ParsedArgs::arch, "ppc64le"},
      {{"test", "--python="}, &ParsedArgs::python, ""},
      {{"build", "--python="}, &ParsedArgs::python, ""},
      {{"test", "--setup="}, &ParsedArgs::setup, ""},
      {{"build", "--setup=", "--sdist"}, &ParsedArgs::setup, ""},
      {{"test", "--setup", "--libc="}, &ParsedArgs::setup, "--libc="},
      {{"build", "--libc=musl"}, &ParsedArgs::libc, "musl"},
      // Words after "--" are positionals, whatever they look like.
      {{"test", "--", "--x="}, &ParsedArgs::path, "--x="},
      {{"test", "++"}, &ParsedArgs::path, "++"},
      {{"test", "status"}, &ParsedArgs::path, "status"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    // Lists with an expected value are parsed in this process; the others may end the run, so they
    // take the path below.
    if (c.expected) {
      EXPECT_EQ(parse(c.words).*c.field, c.expected) << joined;
      continue;
    }
    // Only status 3 means the field got a value. A list that parses with the field unset gives 4,
    // as with {"init", "--name", "--description="}, and a refused one gives the usage status 2, as
    // with the stray "--x". Both are fine here, so the check excludes 3 instead of naming one
    // status.
    auto streams = run_like_main([&] { return (parse(c.words).*c.field).has_value() ? 3 : 4; });
    EXPECT_NE(streams.status, 3) << joined;
  }

  // The short form takes a joined value by the same rule as the long one: the equals sign
  // separates and is not part of the value, so "-C=" gives "".
  for (const Words& words : {Words{"--directory=", "lint"}, Words{"-C=", "lint"}}) {
    EXPECT_EQ(parse(words).directory, "") << words[0];
  }
  EXPECT_EQ(parse({"-C=some/dir", "lint"}).directory, "some/dir");
  EXPECT_EQ(parse({"--directory=x=y", "lint"}).directory, "x=y");
  // Here "--directory=" is the value of -C, not a second directory option that would reset it to
  // "".
  EXPECT_EQ(parse({"-C", "--directory=", "lint"}).directory, "--directory=");
  // After "--" even "--version" is just an extra and prints nothing.
  EXPECT_EQ(parse({"requirements", "--", "-a", "++", "--version"}).extras,
            (Words{"-a", "++", "--version"}));
  // The separator may come before the command; the next word is then still read as the command
  // name.
  EXPECT_EQ(parse({"--", "status"}).command, "status");
}

// Parses `words` as the program does, in a child: help, version and usage errors end it.
testing::CapturedStreams parse_like_main(const Words& words) {
  // The -1 is returned only if parse comes back normally. The callers expect 0 or 2, so a list
  // that was wrongly accepted cannot pass for help, version or a usage error.
  return run_like_main([&] {
    Parser().parse(words);
    return -1;
  });
}

TEST(Parser, UsageErrorsEndWithStatusTwoAndTheUsageOnStandardError) {
  // Some of these are refused for what is absent: {"--directory="} has an acceptable empty value
  // but no command. Others break a limit: test takes one path, so "--version" after "--" is a
  // second positional, and clean takes none. Options of the top level are refused after the
  // command, and choices are case-sensitive, so "GLIBC" does not match.
  const Words cases[] = {
      {},
      {"bogus"},
      {"--bogus", "clean"},
      {"clean", "--version"},
      {"clean", "-C", "x"},
      {"clean", "--directory", "x"},
      {"clean", "extra"},
      {"status", "extra"},
      {"config-diff", "extra"},
      {"test", "one", "two"},
      {"test", "--libc", "uclibc"},
      {"build", "--libc", "GLIBC"},
      {"build", "--arch"},
      {"-C"},
      {"lint", "--fix=yes"},
      {"lint", "--fix="},
      {"lint", "--fix=true"},
      {"build", "--sdist={}"},
      {"test", "--wheel=", "tests"},
      {"requirements", "--wheel"},
      {"test", "--libc="},
      {"build", "--libc="},
      {"--directory="},
      {"init", "--name=", "--x"},
      {"clean", "--", "x"},
      {"status", "++", "--version"},
      {"test", "a", "--", "--version"},
  };
  for (const auto& words : cases) {
    auto streams = parse_like_main(words);
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    EXPECT_EQ(streams.status, 2) << joined;
    EXPECT_EQ(streams.out, "") << joined;
    // rfind with start 0 can match only at the very beginning, so this is a prefix test; a usage
    // text further down would give npos.
    EXPECT_EQ(streams.err.rfind("usage: dorvy", 0), 0u) << joined << "\n" << streams.err;
    // The newline in the pattern makes the error start a line of its own after the usage.
    EXPECT_NE(streams.err.find("\ndorvy: error: "), std::string::npos) << streams.err;
  }
}

TEST(Parser, UnknownCommandIsNamed) {
  auto streams = parse_like_main({"bogus"});
  EXPECT_NE(streams.err.find("'bogus'"), std::string::npos) << streams.err;
}

TEST(Parser, UsageErrorsShowTheUsageOfTheLevelAndNameTheWordsAsGiven) {
  // For errors found before a command takes over, the whole top usage line is expected; for those
  // of a command, only its beginning.
  const std::string top = Parser().usage();
  struct Case {
    Words words;
    std::string usage;  // the start of the first line
    std::string error;  // the second line after "dorvy: error: "
  };
  // Leftover words are listed in the order given, options and positionals mixed, without the "--"
  // itself. Words that found a place are left out: for {"test", "one", "two", "three"} the path
  // takes "one" and the message names "two three". Unknown words before the command are reported
  // alone, so in {"--bogus", "status", "extra"} the "extra" is not mentioned.
  const Case cases[] = {
      {{"status", "a", "b", "c"}, "usage: dorvy status [", "unrecognized arguments: a b c"},
      {{"status", "a", "--x", "b"}, "usage: dorvy status [", "unrecognized arguments: a --x b"},
      {{"test", "one", "two", "three"}, "usage: dorvy test [", "unrecognized arguments: two three"},
      {{"clean", "--", "x", "--y"}, "usage: dorvy clean [", "unrecognized arguments: x --y"},
      {{"status", "++", "--version"},
       "usage: dorvy status [",
       "unrecognized arguments: ++ --version"},
      {{"--bogus", "status"}, top, "unrecognized arguments: --bogus"},
      {{"--bogus", "--other=1", "build", "--sdist"},
       top,
       "unrecognized arguments: --bogus --other=1"},
      {{"--bogus", "status", "extra"}, top, "unrecognized arguments: --bogus"},
      {{"test", "--libc="},
       "usage: dorvy test [",
       "--libc: invalid choice: '' (choose from 'glibc', 'musl')"},
      // A value joined to a switch is refused whatever it is, even empty.
      {{"lint", "--fix=yes"}, "usage: dorvy lint [", "fix was given a disallowed flag override"},
      {{"lint", "--fix="}, "usage: dorvy lint [", "fix was given a disallowed flag override"},
      {{"build", "--native-wheel=true"},
       "usage: dorvy build [",
       "native-wheel was given a disallowed flag override"},
      {{"bogus"},
       top,
       "argument command: invalid choice: 'bogus' (choose from 'requirements', 'test', 'build', "
       "'clean', 'lint', 'status', 'config-diff', 'init')"},
      {{"--", "--help"},
       top,
       "argument command: invalid choice: '--help' (choose from "
       "'requirements', 'test', 'build', 'clean', 'lint', 'status', 'config-diff', 'init')"},
  };
  for (const auto& c : cases) {
    auto streams = parse_like_main(c.words);
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    EXPECT_EQ(streams.status, 2) << joined;
    auto line_end = streams.err.find('\n');
    // This must stop the test: npos + 1 wraps to 0, and the comparison below would then run on the
    // whole text.
    ASSERT_NE(line_end, std::string::npos) << joined;
    EXPECT_EQ(streams.err.substr(0, line_end).rfind(c.usage, 0), 0u) << joined << streams.err;
    // Everything after the first line is compared, so the usage has to fit on one line and nothing
    // may follow the error.
    EXPECT_EQ(streams.err.substr(line_end + 1), "dorvy: error: " + c.error + "\n") << joined;
  }
}

TEST(Parser, FirstOfHelpAndVersionMetBeforeTheCommandEndsTheRun) {
  const std::string version = "dorvy " + std::string(package_version()) + "\n";
  // The status and error checks are EXPECT, not ASSERT, because an ASSERT returns without a value
  // and this lambda must return the output.
  auto output_of = [](const Words& words) {
    auto streams = parse_like_main(words);
    EXPECT_EQ(streams.status, 0);
    EXPECT_EQ(streams.err, "");
    return streams.out;
  };
  const std::string top_help = output_of({"-h"});
  const std::string status_help = output_of({"status", "-h"});
  // If both help texts were equal, the comparisons below could not tell which level had answered.
  EXPECT_NE(top_help, status_help);
  EXPECT_EQ(output_of({"--help", "status"}), top_help);
  // Words after the deciding option are not judged: neither "bogus" nor the later "--version"
  // changes the result.
  EXPECT_EQ(output_of({"-C", "x", "-h", "bogus", "--version"}), top_help);
  EXPECT_EQ(output_of({"-h", "--version"}), top_help);
  EXPECT_EQ(output_of({"--version", "-h"}), version);
  // The top level answers before the command sees its own "-h".
  EXPECT_EQ(output_of({"--version", "status", "-h"}), version);
  EXPECT_EQ(output_of({"status", "--help", "extra"}), status_help);
  // An unknown option ahead of "-h" does not turn the run into a usage error, though {"--bogus",
  // "status"} is one.
  EXPECT_EQ(output_of({"--bogus", "-h"}), top_help);
}

TEST(Parser, HelpListsTheCommandsInOrderAndTheLongFormOfDirectoryFirst) {
  auto streams = parse_like_main({"--help"});
  const std::string& help = streams.out;
  EXPECT_NE(help.find("\n  --directory,-C DIRECTORY "), std::string::npos) << help;
  size_t previous = 0;
  for (const char* word :
       {"requirements", "test", "build", "clean", "lint", "status", "config-diff", "init"}) {
    // The newline, the indent and the trailing space tie the match to the start of a listing line,
    // so the names inside the braces of the usage line do not count.
    size_t at = help.find(std::string("\n  ") + word + " ");
    // A missing word must stop the test here: npos is larger than any position, so it would pass
    // the order check and then spoil it for the next word.
    ASSERT_NE(at, std::string::npos) << word;
    EXPECT_GT(at, previous) << word;
    previous = at;
  }
}

TEST(Parser, VersionWinsWhereverItStandsBeforeTheCommand) {
  // The last list shows that a bad command name after "--version" is never reached.
  for (const Words& words :
       {Words{"--version"}, Words{"--version", "clean"}, Words{"-C", "x", "--version", "bogus"}}) {
    auto streams = parse_like_main(words);
    EXPECT_EQ(streams.status, 0);
    EXPECT_EQ(streams.out, "dorvy " + std::string(package_version()) + "\n");
    EXPECT_EQ(streams.err, "");
  }
}

TEST(Parser, HelpOnEveryLevelShowsTheTexts) {
  struct Case {
    Words words;
    std::vector<std::string> texts;
  };
  // Each text is searched as one unbroken piece, so the help must not wrap in the middle of it,
  // however long it is. Commands with no options of their own are checked by the start of their
  // usage.
  const Case cases[] = {
      {{"-h"},
       {"A Python module to replace Makefile workflows.", "DIRECTORY",
        "Change to DIRECTORY before doing anything", "Create .venv and install dependencies",
        "Run tests (default: all tests in tests/)", "Build wheel and source distribution",
        "Remove build artifacts", "Run linting", "Output status information",
        "Initialize a new project", "Compare project's pyproject.toml against template"}},
      {{"requirements", "--help"}, {"Optional dependency groups to install (e.g., web test dev)"}},
      {{"test", "-h"},
       {"Test using Docker with a built wheel instead of local code",
        "Target architecture for wheel testing (default: x86_64)",
        "Target libc for wheel testing (default: glibc)",
        "Python version for wheel testing (default: 3.11)",
        "Script to run before installing the wheel and running the tests. Only relevant when "
        "--wheel is specified",
        "Path to test file or directory (default: tests/)"}},
      {{"build", "-h"},
       {"Build source distribution", "Build a pure python wheel",
        "Build platform-specific wheel instead of pure Python wheel",
        "Target architecture for manylinux build (default: x86_64)",
        "Target libc for manylinux build (default: glibc)",
        "Python version for manylinux build (default: 3.11)",
        "Script to run before starting the build."}},
      {{"lint", "-h"}, {"Automatically fix issues where supported"}},
      {{"init", "-h"}, {"Project name", "Project description", "Author name", "Author email"}},
      {{"clean", "-h"}, {"usage: dorvy clean"}},
      {{"status", "-h"}, {"usage: dorvy status"}},
      {{"config-diff", "-h"}, {"usage: dorvy config-diff"}},
  };
  for (const auto& c : cases) {
    auto streams = parse_like_main(c.words);
    EXPECT_EQ(streams.status, 0) << c.words[0];
    EXPECT_EQ(streams.err, "");
    for (const auto& text : c.texts) {
      EXPECT_NE(streams.out.find(text), std::string::npos) << text << "\n" << streams.out;
    }
  }
}

TEST(Parser, UsageLineIsTheProgramsOwn) {
  Parser parser;
  // The text is compared in full and has no newline at its end. The error test above also uses it
  // as the beginning of a first line, so a second line or an ending newline would break both.
  EXPECT_EQ(parser.usage(),
            "usage: dorvy [-h] [--version] [--directory DIRECTORY] "
            "{requirements,test,build,clean,lint,status,config-diff,init} ...");
}

// On Linux every write to /dev/full fails with "No space left on device". After dup2 the given
// descriptor refers to that device, so the extra one can be closed. Call it only inside a body
// handed to run_like_main, so that the redirection stays in the child.
void redirect_to_full(int fd) {
  int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, fd);
  ::close(full);
}

TEST(ReportErrors, EndsTheRunAsTheProgramDoes) {
  struct Case {
    const char* what;
    // Bodies that do nothing but throw spell out "-> int": otherwise their return type would be
    // deduced as void, which does not fit this function type.
    std::function<int()> body;
    int status;
    std::string out;
    std::string err;
  };
  // A plain return value and the number in an ExitRequest both become the status. Any other
  // exception gives 1 with one line on standard error, even one that is not a class object, such
  // as the thrown 42.
  const Case cases[] = {
      {"result", [] { return 7; }, 7, "", ""},
      {"exit request",
       []() -> int {
         // print_out adds the line end: "shown" arrives as "shown\n".
         print_out("shown");
         throw ExitRequest{3};
       },
       3, "shown\n", ""},
      {"error", []() -> int { throw ValueError("Unknown extra 'x'"); }, 1, "",
       "Unknown extra 'x'\n"},
      {"other", []() -> int { throw 42; }, 1, "", "unexpected error\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "", "Out of memory\n"},
      {"out of memory where nothing may throw",
       [] {
         // An exception that leaves a thread's function calls std::terminate, so no catch around
         // the body can see it; the message has to come from the handling of termination. The join
         // keeps the body from returning 0 before that happens.
         std::thread([] { throw std::bad_alloc(); }).join();
         return 0;
       },
       1, "", "Out of memory\n"},
      {"lost output",
       [] {
         // The body itself returns 0, yet the run must end with 1: output that could not be
         // written overrides a success.
         redirect_to_full(STDOUT_FILENO);
         print_out("lost");
         return 0;
       },
       1, "", "Cannot write to standard output: No space left on device\n"},
      {"lost output of an exit request",
       []() -> int {
         redirect_to_full(STDOUT_FILENO);
         // An exit request for status 0 is overridden in the same way, so help or version output
         // that gets lost is not reported as success.
         write_out("dorvy dev\n");
         throw ExitRequest{0};
       },
       1, "", "Cannot write to standard output: No space left on device\n"},
      {"lost error output",
       []() -> int {
         // Here the lost text is on standard error, so no explanation can reach the user and the
         // captured error stays empty. Only the status tells, changing from the requested 2 to 1.
         redirect_to_full(STDERR_FILENO);
         print_err("usage: dorvy");
         throw ExitRequest{2};
       },
       1, "", ""},
      {"lost message",
       []() -> int {
         redirect_to_full(STDERR_FILENO);
         // The message cannot be shown, but the status remains the 1 of an ordinary error.
         throw ValueError("lost");
       },
       1, "", ""},
  };
  for (const auto& c : cases) {
    auto streams = run_like_main(c.body);
    EXPECT_EQ(streams.status, c.status) << c.what;
    EXPECT_EQ(streams.out, c.out) << c.what;
    EXPECT_EQ(streams.err, c.err) << c.what;
  }
}

TEST(OsError, FillsTheFormatOnceAndTakesItsKindFromTheErrorNumber) {
  struct Case {
    const char* format;
    const char* path;
    int errnum;
    std::string message;
    bool not_found;
  };
  // Fields are replaced in a single pass, so text that came from the path is not searched again:
  // the path "{reason} {errno}" appears literally. A brace that is never closed, as in "{path", is
  // left as it stands. Of these error numbers, only ENOENT gives the not-found kind.
  const Case cases[] = {
      {"[Errno {errno}] {reason}: '{path}'", "/no/such", ENOENT,
       "[Errno 2] No such file or directory: '/no/such'", true},
      {"cannot create '{path}': {reason}", "pyproject.toml", EEXIST,
       "cannot create 'pyproject.toml': File exists", false},
      {"cannot open {path}: {reason}", "pyproject.toml", EACCES,
       "cannot open pyproject.toml: Permission denied", false},
      {"Cannot remove '{path}': {reason}", "build", ENOTEMPTY,
       "Cannot remove 'build': Directory not empty", false},
      {"{reason}: '{path}'", "docker", ENOENT, "No such file or directory: 'docker'", true},
      // A path is shown as it is, even one that looks like a field of the format.
      {"cannot write '{path}': {reason}", "{reason} {errno}", ENOSPC,
       "cannot write '{reason} {errno}': No space left on device", false},
      {"{path", "{path}", EIO, "{path", false},
  };
  for (const auto& c : cases) {
    // The handler that catches the exception shows its kind, and each checks that the table
    // expected it. FileNotFoundError has to come first, since a handler for a base type placed
    // above it would take both.
    try {
      os_error(c.format, c.path, c.errnum);
    } catch (const FileNotFoundError& error) {
      EXPECT_TRUE(c.not_found) << c.format;
      EXPECT_EQ(error.what(), c.message);
    } catch (const OSError& error) {
      EXPECT_FALSE(c.not_found) << c.format;
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(ValidateExtras, AnUnknownGroupNamesEveryGroupInCharacterOrder) {
  struct Case {
    std::string groups;  // the optional-dependencies table
    Words extras;
    std::optional<std::string> message;  // no value: accepted
  };
  // Extras are checked in the order given and the first unknown one is reported: "web" passes,
  // "docs" is named, "nope" is not. Capitals sort before small letters, hence "Web, test, web",
  // and "Web" and "web" are two groups. A group with an empty name leaves nothing before its
  // comma, as in "Available: , web".
  const Case cases[] = {
      {"web = []\ntest = []\n", {"test", "web", "test"}, std::nullopt},
      {"web = []\ntest = []\nWeb = []\n",
       {"web", "docs", "nope"},
       "Unknown extra 'docs'. Available: Web, test, web"},
      {"", {"web"}, "Unknown extra 'web'. Available: "},
      // A group may be named by the empty string; it is listed like any other.
      {"\"\" = []\nweb = []\n", {""}, std::nullopt},
      {"\"\" = []\nweb = []\n", {"x"}, "Unknown extra 'x'. Available: , web"},
  };
  for (const auto& c : cases) {
    // The groups are appended to the table header, so an empty string gives a table that exists
    // but has no entries.
    config::ProjectConfig config(
        config::ProjectConfig::Bytes{"[project.optional-dependencies]\n" + c.groups});
    if (!c.message) {
      // Accepted extras come back unchanged, with order and repeats kept.
      EXPECT_EQ(validate_extras(config, c.extras), c.extras) << c.groups;
      continue;
    }
    try {
      validate_extras(config, c.extras);
      // Reached only if nothing was thrown; without it an accepted unknown group would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.groups;
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), *c.message);
    }
  }
}

// This order is that of the handler table, where init stands before config-diff. The help and the
// list of choices have those two the other way round, so one order cannot be derived from the
// other.
TEST(CommandHandlers, AllEightInOrder) {
  std::vector<std::string> words;
  for (const auto& [word, handler] : command_handlers()) {
    words.emplace_back(word);
    // A name without a callable behind it would parse and then have nothing to run.
    EXPECT_TRUE(handler);
  }
  EXPECT_EQ(words, (Words{"requirements", "test", "build", "clean", "lint", "status", "init",
                          "config-diff"}));
}

}  // namespace
}  // namespace dorvy::cli
