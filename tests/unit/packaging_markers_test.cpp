/*
 * Tests dependency markers from text to result: parsing, the normal form given by str(), the
 * messages for bad syntax, evaluation against a map of environment values, and equality. Most
 * tests walk a table of marker texts with expected results, and print the text when a case fails.
 * The evaluation tests share the map from linux_env, and what that map leaves out matters as much
 * as what it holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packaging/errors.hpp"
#include "packaging/markers.hpp"
#include "test_support.hpp"

namespace {

using dorvy::packaging::InvalidMarker;
using dorvy::packaging::InvalidVersion;
using dorvy::packaging::Marker;
using dorvy::packaging::MarkerEnvironment;
using dorvy::packaging::UndefinedComparison;
using dorvy::packaging::UndefinedEnvironmentName;
using dorvy::testing::message_of;

TEST(Marker, NormalForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"python_version>'3.8'", "python_version > \"3.8\""},
      {"  os_name  ==  \"posix\"  ", "os_name == \"posix\""},
      {"os.name=='nt'", "os_name == \"nt\""},
      {"python_implementation=='CPython'", "platform_python_implementation == \"CPython\""},
      {"platform.machine in 'x86_64 aarch64'", "platform_machine in \"x86_64 aarch64\""},
      {"'linux' not in sys_platform", "\"linux\" not in sys_platform"},
      {"python_version >= '3' and os_name == 'nt' or extra == 'test'",
       "python_version >= \"3\" and os_name == \"nt\" or extra == \"test\""},
      {"(python_version >= '3')", "python_version >= \"3\""},
      {"((python_version >= '3' or os_name == 'nt'))",
       "python_version >= \"3\" or os_name == \"nt\""},
      {"(os_name == 'a' or os_name == 'b') and python_version > '1'",
       "(os_name == \"a\" or os_name == \"b\") and python_version > \"1\""},
      // Doubled parentheses keep their group, so the text keeps its meaning.
      {"((os_name == 'a' or os_name == 'b')) and python_version > '1'",
       "(os_name == \"a\" or os_name == \"b\") and python_version > \"1\""},
      {"(os_name == 'a') and ((python_version > '1'))",
       "os_name == \"a\" and python_version > \"1\""},
      // The extra name of the first comparison is written in normal form.
      {"extra == 'Foo_Bar'", "extra == \"foo-bar\""},
      {"'Foo.Bar' == extra", "\"foo-bar\" == extra"},
      {"os_name == 'a' and extra == 'Foo_Bar'", "os_name == \"a\" and extra == \"Foo_Bar\""},
      // Python string escapes are interpreted.
      {"os_name == 'a\\x41\\u00e9\\101\\q'",
       "os_name == \"aA\xc3\xa9"
       "A\\q\""},
      {"python_version == os_name", "python_version == os_name"},
  };
  for (const auto& [text, normal] : cases) {
    EXPECT_EQ(Marker(text).str(), normal) << text;
  }
}

// The whole message is compared, so spacing counts. The source line and the pointer line are both
// indented by four spaces, so the caret for the seven-character os_name follows 4 + 7 = 11 spaces.
// An unclosed parenthesis is underlined with tildes from where it opens. With 101 parentheses the
// caret stands under the last one, at offset 100.
TEST(Marker, SyntaxErrorsPointAtTheFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"os_name",
       "Expected marker operator, one of <=, <, !=, ==, >=, >, ~=, ===, in, not in\n"
       "    os_name\n"
       "           ^"},
      {"os_name == 'a' and",
       "Expected a marker variable or quoted string\n"
       "    os_name == 'a' and\n"
       "                      ^"},
      {"(os_name == 'a'",
       "Expected closing RIGHT_PARENTHESIS\n"
       "    (os_name == 'a'\n"
       "    ~~~~~~~~~~~~~~~^"},
      {"os_name not'a'",
       "Expected whitespace after 'not'\n"
       "    os_name not'a'\n"
       "               ^"},
      {"os_name == 'a' orsys_platform == 'linux'",
       "Expected end of marker expression\n"
       "    os_name == 'a' orsys_platform == 'linux'\n"
       "                   ^"},
      {"unknown == 'a'",
       "Expected a marker variable or quoted string\n"
       "    unknown == 'a'\n"
       "    ^"},
      {std::string(101, '(') + "os_name == 'a'",
       "Marker nested too deeply\n    " + std::string(101, '(') + "os_name == 'a'\n    " +
           std::string(100, ' ') + "^"},
  };
  for (const auto& [text, message] : cases) {
    // The braces matter: Marker(text); as a statement would declare a new variable called text
    // instead of parsing the string.
    EXPECT_EQ(message_of<InvalidMarker>([&] { Marker{text}; }), message) << text;
  }
  // Only the error type is checked here. In the fourth text the backslash escapes the closing
  // quote, so the string never ends, and \x4 is one hex digit short. The 1000 balanced parentheses
  // must end in the same InvalidMarker, not in exhausting the stack.
  for (const std::string& text : std::vector<std::string>{
           "", "os_name == 'a", "os_name = 'a'", "os_name == 'a\\'", "()", "os_name == 'a\\x4'",
           "os_name == 'a\\N{DASH}'",
           std::string(1000, '(') + "os_name == 'a'" + std::string(1000, ')')}) {
    EXPECT_THROW(Marker{text}, InvalidMarker) << text;
  }
}

// platform_machine and extra are absent, and tests depend on it: the first makes evaluation throw,
// while a missing extra reads as empty text. Adding either here would change those results.
MarkerEnvironment linux_env() {
  return {{"python_version", "3.11"},
          {"python_full_version", "3.11.2"},
          {"os_name", "posix"},
          {"sys_platform", "linux"},
          {"platform_system", "Linux"},
          {"platform_release", "6.1.0-18-amd64"},
          {"implementation_name", "cpython"}};
}

TEST(Marker, Evaluate) {
  // With python_version 3.11, ~= '3.9' holds because it means at least 3.9 within major version 3,
  // and > '3.11' fails because the versions are equal. In the last case the left side gives posix,
  // which is compared with the text os_name, so the result is false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"python_version >= '3.8'", true},
      {"python_version < '3.8'", false},
      {"python_version > '3.11'", false},
      {"python_full_version >= '3.11.0rc1'", true},
      {"python_version == '3.*'", true},
      {"python_version ~= '3.9'", true},
      // Version comparison, not string comparison: "3.11" > "3.9".
      {"python_version > '3.9'", true},
      {"'3.9' < python_version", true},
      // Not a valid clause: plain string comparison.
      {"platform_release == '6.1.0-18-amd64'", true},
      {"sys_platform == 'linux'", true},
      {"sys_platform != 'linux'", false},
      {"'lin' in sys_platform", true},
      {"'win' not in sys_platform", true},
      {"os_name == 'nt' or sys_platform == 'linux' and python_version >= '3'", true},
      {"(os_name == 'nt' or sys_platform == 'linux') and python_version < '3'", false},
      {"os_name == 'nt' or os_name == 'posix'", true},
      // Absent extra is the empty text; extra names compare normalised.
      {"extra == ''", true},
      {"extra == 'test'", false},
      // The right-hand variable's name is the text compared.
      {"os_name == os_name", false},
  };
  MarkerEnvironment env = linux_env();
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Marker(text).evaluate(env), expected) << text;
  }
  // The extra is added to a copy, so the shared map keeps its meaning of no extra given.
  MarkerEnvironment with_extra = env;
  with_extra["extra"] = "Foo.Bar";
  EXPECT_TRUE(Marker("extra == 'foo_bar'").evaluate(with_extra));
  // Here extra is not in the first comparison, so its literal keeps its spelling in the normal
  // form. The match therefore relies on both names being normalised during evaluation, FOO-bar and
  // Foo.Bar each becoming foo-bar.
  EXPECT_TRUE(Marker("os_name == 'x' or extra == 'FOO-bar'").evaluate(with_extra));
}

TEST(Marker, EvaluationErrors) {
  MarkerEnvironment env = linux_env();
  EXPECT_THROW(Marker("platform_machine == 'x86_64'").evaluate(env), UndefinedEnvironmentName);
  // A comparison of two literals raises the same error as a variable that the map lacks.
  EXPECT_THROW(Marker("'a' == 'b'").evaluate(env), UndefinedEnvironmentName);
  // posix is no version, so this is not a valid version clause, and ~= has no meaning for plain
  // strings to fall back on.
  EXPECT_THROW(Marker("os_name ~= 'posix'").evaluate(env), UndefinedComparison);
  // Unlike ~=, the === operator accepts arbitrary text on its right, so the clause is valid and
  // the failure comes from reading the left value, posix, as a version.
  EXPECT_THROW(Marker("os_name === 'posix'").evaluate(env), InvalidVersion);
  // A left-hand side that is no version fails a version comparison, as in the reference.
  EXPECT_THROW(Marker("platform_release >= '6'").evaluate(env), InvalidVersion);
  // This changes the local map for the checks below, which still find os_name as posix and no
  // platform_machine.
  env["python_version"] = "not a version";
  EXPECT_THROW(Marker("python_version >= '3.8'").evaluate(env), InvalidVersion);
  // Every comparison is evaluated, so an error is not hidden by an earlier true one.
  EXPECT_THROW(Marker("os_name == 'posix' or platform_machine == 'x'").evaluate(env),
               UndefinedEnvironmentName);
  EXPECT_EQ(message_of<UndefinedEnvironmentName>(
                [&] { Marker("platform_machine == 'x86_64'").evaluate(env); }),
            "'platform_machine' does not exist in evaluation environment.");
}

TEST(Marker, EqualityIsEqualityOfNormalForms) {
  EXPECT_EQ(Marker("python_version>'3'"), Marker("python_version > \"3\""));
  // The parentheses and the old spelling os.name both vanish in the normal form, so the two sides
  // compare equal.
  EXPECT_EQ(Marker("(os.name=='nt')"), Marker("os_name == 'nt'"));
  EXPECT_FALSE(Marker("os_name == 'nt'") == Marker("os_name == 'posix'"));
}

}  // namespace
