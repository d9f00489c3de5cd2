/*
 * Checks what the init command writes to disk, prints and returns. Most tests build arguments with
 * init_args, pass them with a fresh temporary directory to run_init, then compare the exit status,
 * both output streams and the files left behind. Together they also pin the order of the writes,
 * which is pyproject.toml, then the package directory, then the workflow, and the rule that an
 * existing entry is left as it is. get_arg is tested on its own, since it decides when a value
 * counts as missing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "test_support.hpp"

namespace dorvy::cli {
namespace {

namespace fs = std::filesystem;
using testing::ChangeDir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Only the name varies between tests. Passing std::nullopt or an empty string makes it the one
// missing value, because the other fields are filled here.
ParsedArgs init_args(std::optional<std::string> name = "demo") {
  ParsedArgs args;
  args.command = "init";
  args.name = std::move(name);
  args.description = "A demo";
  args.author_name = "Ann";
  args.author_email = "ann@example.com";
  return args;
}

// Runs cmd_init in `dir` as the program would, with standard input off a terminal.
testing::CapturedStreams run_init(const fs::path& dir, const ParsedArgs& args) {
  // cmd_init writes to paths relative to the working directory, so the change must come before the
  // run.
  ChangeDir in(dir);
  return testing::run_like_main([&] {
    Parser parser;
    return cmd_init(args, parser);
  });
}

TEST(GetArgTest, GivenValueWinsAndNoTerminalMeansNoValue) {
  EXPECT_EQ(get_arg("x", "Prompt: "), "x");
  auto captured = testing::run_captured([] {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    // An empty string counts as missing just like no value. The child reports the result through
    // its exit status, 0 when both calls gave nothing.
    bool absent = !get_arg(std::nullopt, "Prompt: ") && !get_arg("", "Prompt: ");
    return absent ? 0 : 1;
  });
  EXPECT_EQ(captured.status, 0);
  EXPECT_EQ(captured.out, "") << "nothing is shown off a terminal";
}

TEST(InitTest, WritesTheSkeletonFromTheTemplates) {
  TempDir dir;
  auto result = run_init(dir.path(), init_args());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir.path() / "demo/__init__.py"), "");
  std::string workflow = read_file(dir.path() / ".github/workflows/build.yml");
  EXPECT_EQ(workflow.find("{project_name}"), std::string::npos);
  EXPECT_NE(workflow.find("demo"), std::string::npos);

  // Reading the file back through ProjectConfig also proves that the filled-in template parses as
  // a project configuration.
  config::ProjectConfig written(dir.path() / "pyproject.toml");
  EXPECT_EQ(written.name()->text(), "demo");
  EXPECT_EQ(written.description()->text(), "A demo");
  // There is no licence option: the e-mail given on the command line stands in for it.
  EXPECT_EQ(written.license()->text(), "ann@example.com");
  EXPECT_EQ(written.requires_python(), ">=3.11");
  auto authors = written.authors();
  // This must stop the test on a mismatch, because front() on an empty list is undefined.
  ASSERT_EQ(authors->size(), 1u);
  EXPECT_EQ(authors->front().first->text(), "Ann");
  EXPECT_EQ(authors->front().second->text(), "ann@example.com");
  EXPECT_TRUE(written.extras()->size() >= 1);
}

TEST(InitTest, MissingValuePrintsUsageAndWritesNothing) {
  for (auto name : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir dir;
    auto result = run_init(dir.path(), init_args(name));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, Parser().usage() + "\n");
    EXPECT_EQ(result.err, "");
    // The name is checked before anything is created, so not even pyproject.toml may appear. The
    // directory is new in each pass, which keeps this check meaningful.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(InitTest, LeavesExistingEntriesAlone) {
  TempDir dir;
  write_file(dir.path() / "pyproject.toml", "mine\n");
  fs::create_directories(dir.path() / "demo/__init__.py");  // even a directory counts
  auto result = run_init(dir.path(), init_args());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path() / "pyproject.toml"), "mine\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "demo/__init__.py"));
  // Each entry is judged separately: the two that exist are skipped and the missing workflow is
  // still created.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / ".github/workflows/build.yml"));

  // A second run finds everything in place and changes nothing.
  write_file(dir.path() / ".github/workflows/build.yml", "edited\n");
  result = run_init(dir.path(), init_args());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.path() / ".github/workflows/build.yml"), "edited\n");
}

TEST(InitTest, NameWithASlashMakesNestedDirectories) {
  TempDir dir;
  auto result = run_init(dir.path(), init_args("src/demo"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "src/demo/__init__.py"));
}

TEST(InitTest, PackageDirectoryThatIsAFileFailsAfterPyproject) {
  TempDir dir;
  write_file(dir.path() / "demo", "a file\n");
  auto result = run_init(dir.path(), init_args());
  EXPECT_EQ(result.status, 1);
  // rfind with position 0 is a prefix test, so the system's reason after the colon is left open.
  EXPECT_EQ(result.err.rfind("cannot create directory 'demo': ", 0), 0u) << result.err;
  // A failure stops the run without undoing earlier steps: pyproject.toml stays and the workflow
  // is never reached.
  EXPECT_TRUE(fs::exists(dir.path() / "pyproject.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / ".github"));
}

TEST(InitTest, NeverWritesThroughADanglingLink) {
  // The link names nothing, so the file counts as missing; creating it must not follow the
  // link and write its target.
  TempDir dir;
  fs::create_directories(dir.path() / ".github/workflows");
  fs::create_symlink(dir.path() / "target.yml", dir.path() / ".github/workflows/build.yml");
  auto result = run_init(dir.path(), init_args());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "cannot create '.github/workflows/build.yml': File exists\n");
  EXPECT_FALSE(fs::exists(dir.path() / "target.yml"));
}

}  // namespace
}  // namespace dorvy::cli
