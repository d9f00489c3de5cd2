// The command-line grammar: what each argument list parses to, and which ones are refused.
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace dorvy::cli {
namespace {

using dorvy::testing::run_captured;
using Words = std::vector<std::string>;

ParsedArgs parse(const Words& words) { return Parser().parse(words); }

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
  EXPECT_EQ(build.path, std::nullopt);

  auto requirements = parse({"requirements"});
  EXPECT_EQ(requirements.extras, Words{});
  EXPECT_EQ(requirements.wheel, std::nullopt);

  auto lint = parse({"lint"});
  EXPECT_EQ(lint.fix, false);

  auto init = parse({"init"});
  EXPECT_EQ(init.name, std::nullopt);
  EXPECT_EQ(init.author_email, std::nullopt);

  auto status = parse({"status"});
  EXPECT_EQ(status.command, "status");
  EXPECT_EQ(status.extras, std::nullopt);
  EXPECT_EQ(status.fix, std::nullopt);
}

TEST(Parser, ValuesAreKeptAsWritten) {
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

  EXPECT_EQ(parse({"requirements", "web", "test", "web"}).extras, (Words{"web", "test", "web"}));
  EXPECT_EQ(parse({"--directory", "x", "lint", "--fix"}).fix, true);
  EXPECT_EQ(parse({"--directory", "x", "lint"}).directory, "x");
  EXPECT_EQ(parse({"test", "tests/unit", "--wheel"}).path, "tests/unit");
  EXPECT_EQ(parse({"test", "--setup", ""}).setup, "");

  auto init = parse(
      {"init", "--name", "", "--description", "d", "--author-name", "A", "--author-email", "a@b"});
  EXPECT_EQ(init.name, "");  // given empty: a value, not no value
  EXPECT_EQ(init.description, "d");
  EXPECT_EQ(init.author_name, "A");
  EXPECT_EQ(init.author_email, "a@b");
}

int parse_status(const Words& words) {
  try {
    Parser().parse(words);
  } catch (const ExitRequest& request) {
    return request.status;
  }
  return -1;
}

TEST(Parser, UsageErrorsEndWithStatusTwoAndTheUsageOnStandardError) {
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
      {"requirements", "--wheel"},
  };
  for (const auto& words : cases) {
    auto streams = run_captured([&] { return parse_status(words); });
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    EXPECT_EQ(streams.status, 2) << joined;
    EXPECT_EQ(streams.out, "") << joined;
    EXPECT_EQ(streams.err.rfind("usage: dorvy", 0), 0u) << joined << "\n" << streams.err;
    EXPECT_NE(streams.err.find("\ndorvy: error: "), std::string::npos) << streams.err;
  }
}

TEST(Parser, UnknownCommandIsNamed) {
  auto streams = run_captured([] { return parse_status({"bogus"}); });
  EXPECT_NE(streams.err.find("'bogus'"), std::string::npos) << streams.err;
}

TEST(Parser, VersionWinsWhereverItStandsBeforeTheCommand) {
  for (const Words& words :
       {Words{"--version"}, Words{"--version", "clean"}, Words{"-C", "x", "--version", "bogus"}}) {
    auto streams = run_captured([&] { return parse_status(words); });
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
    auto streams = run_captured([&] { return parse_status(c.words); });
    EXPECT_EQ(streams.status, 0) << c.words[0];
    EXPECT_EQ(streams.err, "");
    for (const auto& text : c.texts) {
      EXPECT_NE(streams.out.find(text), std::string::npos) << text << "\n" << streams.out;
    }
  }
}

TEST(Parser, UsageLineIsTheProgramsOwn) {
  Parser parser;
  EXPECT_EQ(parser.usage(),
            "usage: dorvy [-h] [--version] [--directory DIRECTORY] "
            "{requirements,test,build,clean,lint,status,init,config-diff} ...");
}

TEST(CommandHandlers, AllEightInOrder) {
  std::vector<std::string> words;
  for (const auto& [word, handler] : command_handlers()) {
    words.emplace_back(word);
    EXPECT_TRUE(handler);
  }
  EXPECT_EQ(words, (Words{"requirements", "test", "build", "clean", "lint", "status", "init",
                          "config-diff"}));
}

}  // namespace
}  // namespace dorvy::cli
