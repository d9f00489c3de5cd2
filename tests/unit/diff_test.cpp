/*
 * Tests diff(), which checks a project's pyproject.toml against a built-in template and reports
 * each deviation on standard error. A test starts from kMatching, a project without findings,
 * changes it through edited() and passes the result to run_diff(), which writes it to a temporary
 * directory and runs the command there. The error text is compared together with the status, which
 * equals the number of findings. An error that escapes diff() gives status 1 and a message without
 * the "ERROR: " prefix, so the two can be told apart.
 */
#include "config/diff.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace dorvy::config {
namespace {

using testing::ChangeDir;
using testing::TempDir;
using testing::write_file;

// A project that matches the built-in template.
const std::string kMatching =
    "[build-system]\n"
    "requires = [\"setuptools>=77\", \"wheel\"]\n"
    "build-backend = \"setuptools.build_meta\"\n"
    "\n"
    "[project]\n"
    "name = \"demo\"\n"
    "version = \"0.1.0\"\n"
    "description = \"A demo\"\n"
    "license = \"MIT\"\n"
    "requires-python = \">=3.11\"\n"
    "authors = [{ name = \"Ann\", email = \"ann@example.com\" }]\n"
    "\n"
    "[project.optional-dependencies]\n"
    "test = [\"pytest\"]\n"
    "\n"
    "[tool.pyright]\n"
    "exclude = [\".venv\", \"build\", \"dist\", \"wheelhouse\"]\n"
    "\n"
    "[tool.ruff]\n"
    "exclude = [\".venv\", \"build\", \"dist\", \"wheelhouse\"]\n";

// kMatching with each (from, to) replacement made once.
std::string edited(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = kMatching;
  // Edits run in order on the text as changed so far, and each replaces only the first match. The
  // exclude line occurs twice in the sample, so an edit meant for one tool has to include that
  // tool's header.
  for (const auto& [from, to] : edits) {
    auto at = text.find(from);
    // Without this check, an edit that no longer fits the sample would change nothing and the test
    // would run on the wrong project.
    if (at == std::string::npos) throw std::logic_error("no " + from + " in the sample");
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Outcome {
  std::string err;
  int status;
};

// Runs diff() as the command would in a project holding `pyproject` (in a child, so its
// standard error is seen). An error that escapes diff() shows as its bare message with status 1,
// without the "ERROR: " of a finding.
Outcome run_diff(const std::string& pyproject) {
  TempDir dir;
  write_file(dir.path() / "pyproject.toml", pyproject);
  // Has to come after the file is written and before the run, because diff() finds the project
  // from the working directory.
  ChangeDir in(dir.path());
  auto captured = testing::run_like_main([] { return diff(); });
  EXPECT_EQ(captured.out, "") << "diff writes nothing on standard output";
  return {captured.err, captured.status};
}

TEST(DiffTest, MatchingProjectHasNoFindings) {
  auto outcome = run_diff(kMatching);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// A syntax error in the project counts as a finding, with the prefix, and does not escape as an
// exception. The parser's position is not part of the message.
TEST(DiffTest, UnparsableProjectIsOneFinding) {
  auto outcome = run_diff("[project\nname = 1\n");
  EXPECT_EQ(outcome.err, "ERROR: pyproject.toml is invalid\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(DiffTest, MissingRequiresPythonIsReportedTwiceAndSkipsTheRequirementChecks) {
  // No test group either: that check is skipped along with the build requirements.
  auto outcome = run_diff(edited(
      {{"requires-python = \">=3.11\"\n", ""}, {"test = [\"pytest\"]", "docs = [\"sphinx\"]"}}));
  // The two lines differ in one character: the first names the value with an underscore, the
  // second with a hyphen.
  EXPECT_EQ(outcome.err,
            "ERROR: 'pyproject.toml' does not specify a 'requires_python' value.\n"
            "ERROR: 'pyproject.toml' does not specify a 'requires-python' value.\n");
  EXPECT_EQ(outcome.status, 2);
}

TEST(DiffTest, RequiredValuesInOrder) {
  // The edits are not what sets the order of the findings. An empty authors list counts as
  // missing, and the absent requires-python again gives two lines, so five edits lead to six
  // findings.
  auto outcome = run_diff(edited(
      {{"name = \"demo\"\n", ""},
       {"license = \"MIT\"\n", ""},
       {"requires-python = \">=3.11\"\n", ""},
       {"authors = [{ name = \"Ann\", email = \"ann@example.com\" }]", "authors = []"},
       {"build-backend = \"setuptools.build_meta\"", "build-backend = \"hatchling.build\""}}));
  EXPECT_EQ(
      outcome.err,
      "ERROR: 'pyproject.toml' does not specify a 'name' value.\n"
      "ERROR: 'pyproject.toml' does not specify a 'license' value.\n"
      "ERROR: 'pyproject.toml' does not specify a 'requires_python' value.\n"
      "ERROR: 'pyproject.toml' does not specify a 'authors' value.\n"
      "ERROR: 'pyproject.toml' does not specify a 'requires-python' value.\n"
      "ERROR: build-system.build-backend: expected setuptools.build_meta, got hatchling.build\n");
  EXPECT_EQ(outcome.status, 6);
}

TEST(DiffTest, EmptyValuesArePresent) {
  // Only absence counts; the empty texts are filled with "x" and "3" and still parse.
  auto outcome = run_diff(edited({{"name = \"demo\"", "name = \"\""},
                                  {"requires-python = \">=3.11\"", "requires-python = \"\""},
                                  {", email = \"ann@example.com\"", ""},
                                  {"test = [\"pytest\"]", "docs = []"}}));
  EXPECT_EQ(outcome.err, "ERROR: 'test' optional dependency group is missing.\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(DiffTest, ValueThatBreaksTheTemplateDumpsIt) {
  // The quotes inside the description go into the template unescaped and end its string too early,
  // so the generated document cannot be parsed. The missing licence appears in it as the text
  // None.
  auto outcome = run_diff(edited(
      {{"license = \"MIT\"\n", ""}, {"description = \"A demo\"", "description = 'say \"hi\"'"}}));
  const std::string rule(38, '=');
  // Asserted, because the substr() call further down needs at least this much output to compute a
  // valid start.
  ASSERT_EQ(outcome.err.rfind("ERROR: 'pyproject.toml' does not specify a 'license' value.\n"
                              "ERROR: Generated invalid pyproject.toml\n" +
                                  rule + "\n",
                              0),
            0u)
      << outcome.err;
  EXPECT_NE(outcome.err.find("\ndescription = \"say \"hi\"\"\n"), std::string::npos);
  EXPECT_NE(outcome.err.find("\nlicense = \"None\"\n"), std::string::npos);
  // The 3 stands for the line breaks around the rule, two before and one after, so the last 41
  // characters are compared.
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - rule.size() - 3), "\n\n" + rule + "\n")
      << "the dump ends with the template's own last line break, then a line end and the rule";
  // The dump covers many lines but counts as one finding, next to the one for the licence.
  EXPECT_EQ(outcome.status, 2);
}

TEST(DiffTest, LicenceTableGivesTheSameFindingsAsItsText) {
  const std::vector<std::pair<std::string, std::string>> others = {
      {"requires = [\"setuptools>=77\", \"wheel\"]", "requires = [\"wheel\"]"},
      {"test = [\"pytest\"]", "test = []"}};
  for (const char* licence : {"license = \"MIT\"", "license = { text = \"MIT\" }"}) {
    SCOPED_TRACE(licence);
    EXPECT_EQ(run_diff(edited({{"license = \"MIT\"", licence}})).err, "");
    // Each pass needs its own list, as the licence edit is added to it.
    auto edits = others;
    edits.emplace_back("license = \"MIT\"", licence);
    auto outcome = run_diff(edited(edits));
    EXPECT_EQ(outcome.err,
              "ERROR: pytest is not installed in the 'test' extras group.\n"
              "ERROR: build-system.requires: missing coverage for setuptools>=77\n");
    EXPECT_EQ(outcome.status, 2);
  }
}

// These values are not strings, yet each is placed where the template has a string. The result
// must still parse, including for tables and arrays whose own text contains quotes and
// backslashes.
TEST(DiffTest, ValuesOfOtherKindsKeepTheTemplateValid) {
  const std::pair<std::string, std::string> cases[] = {
      {"license = \"MIT\"", "license = { file = \"LICENSE\", text = 'a\\b \"c\"' }"},
      {"license = \"MIT\"", "license = [\"MIT\", 2]"},
      {"license = \"MIT\"", "license = 3"},
      {"name = \"demo\"", "name = 1.5"},
      {"name = \"demo\"", "name = [\"a\", \"b\"]"},
      {"description = \"A demo\"", "description = true"},
      {"description = \"A demo\"", "description = { long = { text = \"x\\\"y\" } }"},
      {"name = \"Ann\"", "name = 1979-05-27T07:32:00Z"},
      {"name = \"Ann\"", "name = { given = \"Ann\" }"},
      {"email = \"ann@example.com\"", "email = [1, [2]]"},
      {"email = \"ann@example.com\"", "email = false"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(to);
    auto outcome = run_diff(edited({{from, to}}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(DiffTest, ValueOfAnotherKindIsWrittenAsEscapedToml) {
  // The description breaks the template, so the dump shows how the licence table went in.
  auto outcome = run_diff(edited({{"license = \"MIT\"", "license = { text = 'a\\b \"c\"' }"},
                                  {"description = \"A demo\"", "description = 'say \"hi\"'"}}));
  EXPECT_EQ(outcome.err.rfind("ERROR: Generated invalid pyproject.toml\n", 0), 0u) << outcome.err;
  // Escaping happens twice, once when the table is rendered as TOML and once when that text goes
  // into the quoted licence. The single backslash therefore appears as four, and a quote around c
  // as three backslashes and a quote.
  EXPECT_NE(outcome.err.find("\nlicense = \"{ text = \\\"a\\\\\\\\b \\\\\\\"c\\\\\\\"\\\" }\"\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.status, 1);
}

TEST(DiffTest, ExcludeListsNeedEveryTemplateEntry) {
  struct Case {
    const char* pyright;  // the project's [tool.pyright] exclude line, or "" for none
    const char* expected_err;
  };
  // Order, duplicates and additional entries do not matter, but "build/" does not stand in for
  // "build". Lists are printed in Python style, with double quotes only where the text contains a
  // single one. U+2028, U+2029 and U+0085 are escaped, while the last case must stay as it is: its
  // characters begin with the same UTF-8 bytes as those, so a check of the leading bytes alone
  // would be wrong.
  const Case cases[] = {
      {"exclude = [\"wheelhouse\", \"dist\", \"docs\", \"build\", \".venv\", \"dist\"]", ""},
      {"",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], got None\n"},
      {"exclude = []",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], got []\n"},
      {"exclude = [\".venv\", \"build/\", \"dist\", \"wheelhouse\"]",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], "
       "got ['.venv', 'build/', 'dist', 'wheelhouse']\n"},
      {"exclude = [\"it's\", \"a\\\"b\", 'c\\d', \"tab\\t\", 1]",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], "
       "got [\"it's\", 'a\"b', 'c\\\\d', 'tab\\t', 1]\n"},
      {"exclude = [\"a\\u2028b\", \"c\\u2029d\", \"e\\u0085f\", \"g\\nh\"]",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], "
       "got ['a\\u2028b', 'c\\u2029d', 'e\\x85f', 'g\\nh']\n"},
      {"exclude = [\"\\u2027\\u2030\\u00a8\"]",
       "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], "
       "got ['\u2027\u2030\u00a8']\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pyright);
    auto outcome = run_diff(
        edited({{"[tool.pyright]\nexclude = [\".venv\", \"build\", \"dist\", \"wheelhouse\"]",
                 std::string("[tool.pyright]\n") + c.pyright}}));
    EXPECT_EQ(outcome.err, c.expected_err);
    // A non-empty expected text means exactly one finding, so its first character decides the
    // status.
    EXPECT_EQ(outcome.status, *c.expected_err ? 1 : 0);
  }
}

TEST(DiffTest, BothListsAndTheBackendCompareExactly) {
  // The backend differs only in its capital S and is still reported. Removing the whole pyright
  // table reads as None, and [tool.ruff] has to remain so that a [tool] table exists at all.
  auto outcome = run_diff(edited(
      {{"build-backend = \"setuptools.build_meta\"", "build-backend = \"Setuptools.build_meta\""},
       {"[tool.pyright]\nexclude = [\".venv\", \"build\", \"dist\", \"wheelhouse\"]\n", ""},
       {"[tool.ruff]\nexclude = [\".venv\", \"build\", \"dist\", \"wheelhouse\"]",
        "[tool.ruff]\nexclude = [\"dist\"]"}}));
  EXPECT_EQ(
      outcome.err,
      "ERROR: build-system.build-backend: expected setuptools.build_meta, got "
      "Setuptools.build_meta\n"
      "ERROR: tool.pyright.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], got None\n"
      "ERROR: tool.ruff.exclude expected ['.venv', 'build', 'dist', 'wheelhouse'], got ['dist']\n");
  EXPECT_EQ(outcome.status, 3);
}

TEST(DiffTest, TestGroupAndBuildRequirementsUseCoverage) {
  auto outcome =
      run_diff(edited({{"test = [\"pytest\"]", "test = []"},
                       {"requires = [\"setuptools>=77\", \"wheel\"]", "requires = [\"wheel\"]"}}));
  // An empty test group is reported as lacking pytest, whereas a missing group, as in the second
  // run, gets a message of its own. The entry "wheel" is still listed, so only setuptools is
  // uncovered.
  EXPECT_EQ(outcome.err,
            "ERROR: pytest is not installed in the 'test' extras group.\n"
            "ERROR: build-system.requires: missing coverage for setuptools>=77\n");
  EXPECT_EQ(outcome.status, 2);

  outcome = run_diff(edited({{"[project.optional-dependencies]\ntest = [\"pytest\"]\n", ""}}));
  EXPECT_EQ(outcome.err, "ERROR: 'test' optional dependency group is missing.\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(DiffTest, ErrorsOfTheProjectPropagate) {
  EXPECT_EQ(run_diff("[tool]\n").err, "pyproject.toml has no [project] table\n");
  // These are the sample's only tables under [tool], so renaming both headers removes [tool]
  // itself. That is an error and not a pair of missing lists.
  auto outcome =
      run_diff(edited({{"[tool.pyright]", "[other.pyright]"}, {"[tool.ruff]", "[other.ruff]"}}));
  EXPECT_EQ(outcome.err, "pyproject.toml has no [tool] table\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(DiffTest, NoProjectAnywhere) {
  TempDir dir;
  ChangeDir in(dir.path());
  if (std::filesystem::exists("/pyproject.toml")) GTEST_SKIP();
  // Called directly and not through run_diff(), which would write a project file and show only the
  // message. Here the exception type itself is checked.
  EXPECT_THROW(diff(), FileNotFoundError);
}

}  // namespace
}  // namespace dorvy::config
