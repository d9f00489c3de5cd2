/*
 * Checks how fill_template() turns a template and a map of values into text. Fields in single
 * braces are replaced, doubled braces become single ones, and everything else passes through.
 * Unknown fields and unpaired braces must raise, with the line of the template in the message. The
 * last test fills the built-in templates, which ties their fields to the names given here.
 */
#include "config/template.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "resources.hpp"
#include "test_support.hpp"

namespace dorvy::config {
namespace {

// An empty value is still a known field: "{empty}" vanishes, while a name absent from the map
// raises.
const std::map<std::string, std::string> kValues = {{"name", "demo"}, {"empty", ""}};

// In "{{{name}}}" the first two braces give "{", then "{name}" gives "demo" and the last two give
// "}".
TEST(FillTemplateTest, ReplacesFieldsAndUndoublesBraces) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text\n", "plain text\n"},
      {"name = \"{name}\"", "name = \"demo\""},
      {"{name}{name}", "demodemo"},
      {"[{empty}]", "[]"},
      {"a = {{ b = 1 }}", "a = { b = 1 }"},
      {"${{{{ matrix.python }}}}", "${{ matrix.python }}"},
      {"{{{name}}}", "{demo}"},
      {"}}{{", "}{"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.text, kValues), c.expected) << c.text;
}

TEST(FillTemplateTest, InsertsValuesVerbatim) {
  // Quotes, backslashes and braces inside a value are neither escaped nor substituted again.
  EXPECT_EQ(fill_template("x = \"{name}\"", {{"name", "a\"b\\c{name}}"}}),
            "x = \"a\"b\\c{name}}\"");
}

TEST(FillTemplateTest, UnknownFieldIsAKeyErrorNamingIt) {
  for (const char* text : {"{nam}", "ok\n{name.upper}", "{ name }", "{}"}) {
    SCOPED_TRACE(text);
    // The expected key is what stands between the first "{" and the closing "}" at the end,
    // unchanged: "{ name }" gives " name " with its spaces, and "{}" gives the empty name.
    std::string field = std::string(text).substr(std::string(text).find('{') + 1);
    field.pop_back();
    try {
      fill_template(text, kValues);
      FAIL() << "filled " << text;
    } catch (const KeyError& error) {
      EXPECT_EQ(error.key(), field);
    }
  }
  EXPECT_EQ(testing::message_of<KeyError>([] { fill_template("a\nb = {project}", kValues); }),
            "unknown template field '{project}' in line 2 of the template");
}

// Braces pair from the left: in "x}}}" the first two make one "}" and the third is alone; in
// "{name}}" the field takes the first.
TEST(FillTemplateTest, LoneBraceIsAValueError) {
  for (const char* text : {"{", "}", "a { b", "a } b", "{name", "{na{me}", "{name}}", "x}}}"}) {
    EXPECT_THROW(fill_template(text, kValues), ValueError) << text;
  }
  EXPECT_EQ(testing::message_of<ValueError>([] { fill_template("a\n\nb }", kValues); }),
            "Single '}' encountered in line 3 of the template");
}

TEST(FillTemplateTest, BuiltInTemplatesFillWithTheirFields) {
  const std::map<std::string, std::string> project = {
      {"name", "n"},         {"description", "d"},    {"author_name", "a"},
      {"author_email", "e"}, {"license_spdx", "MIT"}, {"python_version", ">=3.11"}};
  // An unknown field raises, so this call also shows that the map covers every field of the
  // template.
  std::string pyproject = fill_template(read_template("pyproject.toml.tpl"), project);
  EXPECT_NE(pyproject.find("name = \"n\""), std::string::npos) << pyproject;
  std::string workflow =
      fill_template(read_template("build.yml.tpl"), {{"project_name", "my-project"}});
  EXPECT_NE(workflow.find("my-project"), std::string::npos);
  EXPECT_NE(workflow.find("${{ matrix."), std::string::npos) << workflow;
}

}  // namespace
}  // namespace dorvy::config
