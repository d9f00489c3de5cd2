/*
 * Fills the project template with the project's own values, parses the result as a second
 * ProjectConfig and reports where the project falls short of it. Values gathered while checking
 * for required entries feed the template, so that check has to run before the filling, and the
 * filling before the comparisons. Findings are printed at once and counted, and the checks carry
 * on after them; only a project file or a filled template that is not valid TOML ends the run
 * early. Other exceptions, such as a KeyError for a missing table, pass through to the caller of
 * diff().
 */
#include "config/diff.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/requirements.hpp"
#include "config/template.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "resources.hpp"
#include "text.hpp"

namespace dorvy::config {

namespace {

const std::string kRule(38, '=');

// A list entry as Python's repr shows it: quoted, with the quote that needs no escaping where
// possible, and control characters and line breaks escaped so the finding stays on one line.
std::string python_repr(const Value& entry) {
  // Entries that are not strings are shown as their TOML text, without added quotes.
  if (!entry.is_string()) return entry.toml();
  const std::string& text = entry.as_string();
  bool has_single = text.find('\'') != std::string::npos;
  bool has_double = text.find('"') != std::string::npos;
  // Double quotes are used only for text that has a single quote and no double one: it's becomes
  // "it's". Text with both kinds keeps single quotes outside and escapes those inside.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast every byte from 0x80 up would be negative and
    // land in the control character branch.
    auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Gives two hexadecimal digits, so an escape byte becomes \x1b: four characters and the
      // terminating null, which fit in the buffer.
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls U+0080 to U+009F.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[++i]));
      // The second byte was consumed by the increment inside the call above, so the pair c2 85
      // comes out as the single escape \x85.
      out += escape;
    } else if (c == 0xe2 && text.compare(i + 1, 2, "\x80\xa8") == 0) {
      // U+2028 and U+2029 end a line too.
      out += "\\u2028";
      // Skips the two continuation bytes; the loop's own step moves past the lead byte.
      i += 2;
    } else if (c == 0xe2 && text.compare(i + 1, 2, "\x80\xa9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      // Bytes of other multibyte characters are copied one by one, so accented letters stay
      // readable.
      out += static_cast<char>(c);
    }
  }
  return out + quote;
}

// Keeps an absent list, shown as None, apart from an empty one, shown as [].
std::string render_list(const std::optional<Array>& list) {
  if (!list) return "None";
  return "[" + join(*list, ", ", python_repr) + "]";
}

// Requirement lists reach the coverage test as text; an entry of another kind is reported
// instead of being guessed at.
std::vector<std::string> requirement_texts(const Value& list, const std::string& path) {
  // `path` serves only the messages; the list itself has already been looked up.
  if (!list.is_array()) {
    throw AssertionError(
        list.toml(), path + " in pyproject.toml must be an array of strings, got " + list.toml());
  }
  std::vector<std::string> texts;
  for (const Value& entry : list.as_array()) {
    if (!entry.is_string()) {
      throw AssertionError(
          entry.toml(),
          "entries of " + path + " in pyproject.toml must be strings, got " + entry.toml());
    }
    texts.push_back(entry.as_string());
  }
  return texts;
}

// Numbers, booleans and dates are never empty, so 0 and false count as real values.
bool is_empty(const Value& value) {
  return (value.is_string() && value.as_string().empty()) ||
         (value.is_array() && value.as_array().empty()) ||
         (value.is_table() && value.as_table().empty());
}

// How a handed-on value goes into the template, where every field sits inside a basic string.
// Text goes in as it stands; any other kind goes in as its TOML text escaped as that string's
// content, so a licence table or a numeric name still leaves the filled template valid TOML.
std::string field_text(const Value& value) {
  if (value.is_string()) return value.as_string();
  return toml_escape(value.toml());
}

// Absent and empty values both become the placeholder "x": description = "" gives "x", while a
// description of 0 gives "0".
std::string text_or_x(const std::optional<Value>& value) {
  return value && !is_empty(*value) ? field_text(*value) : "x";
}

// The project's values that both the required-value checks and the template filling need.
struct RequiredValues {
  std::optional<Value> name;
  std::optional<Value> license;
  std::optional<std::string> requires_python;
  // These two stay "x" when the project lists no author; otherwise they are taken from the first
  // one.
  std::string author_name = "x";
  std::string author_email = "x";
};

// Meant for a single run: failed_ starts at zero and only grows, so a second run() on the same
// object would add to the first count.
class Comparison {
 public:
  int run();

 private:
  // The one place that changes failed_. Printing and counting together keeps the returned number
  // equal to the number of "ERROR:" lines.
  void error(const std::string& message) {
    print_err("ERROR: " + message);
    ++failed_;
  }

  std::optional<ProjectConfig> read_project();
  RequiredValues check_required_values(const ProjectConfig& project);
  static std::map<std::string, std::string> template_values(const ProjectConfig& project,
                                                            const RequiredValues& required);
  std::optional<ProjectConfig> read_filled_template(const std::string& text);
  void check_test_group(const ProjectConfig& project, const std::string& requires_python);
  void check_build_requirements(const ProjectConfig& expected, const ProjectConfig& project,
                                const std::string& requires_python);
  void check_build_backend(const ProjectConfig& expected, const ProjectConfig& project);
  void check_excludes(const ProjectConfig& expected, const ProjectConfig& project);
  void diff_list(const std::string& name, const std::optional<Array>& expected,
                 const std::optional<Array>& actual);

  int failed_ = 0;
};

int Comparison::run() {
  const std::string_view tpl = read_template("pyproject.toml.tpl");
  const std::optional<ProjectConfig> project = read_project();
  if (!project) return failed_;
  const RequiredValues required = check_required_values(*project);
  const std::string filled = fill_template(tpl, template_values(*project, required));
  const std::optional<ProjectConfig> expected = read_filled_template(filled);
  if (!expected) return failed_;

  // Both checks need this value to build the environments in which markers are evaluated. An empty
  // string is present and so takes this branch.
  if (required.requires_python) {
    check_test_group(*project, *required.requires_python);
    check_build_requirements(*expected, *project, *required.requires_python);
  } else {
    error("'pyproject.toml' does not specify a 'requires-python' value.");
  }
  check_build_backend(*expected, *project);
  check_excludes(*expected, *project);
  return failed_;
}

std::optional<ProjectConfig> Comparison::read_project() {
  try {
    // Only a parse failure becomes a finding. A file that is not found or cannot be read raises an
    // error of another type, which leaves run() altogether.
    return ProjectConfig();
  } catch (const TomlError&) {
    error("pyproject.toml is invalid");
    return std::nullopt;
  }
}

// Only absence counts here: an empty value is present.
RequiredValues Comparison::check_required_values(const ProjectConfig& project) {
  RequiredValues required;
  required.name = project.name();
  if (!required.name) error("'pyproject.toml' does not specify a 'name' value.");
  required.license = project.license();
  if (!required.license) error("'pyproject.toml' does not specify a 'license' value.");
  required.requires_python = project.requires_python();
  if (!required.requires_python) {
    error("'pyproject.toml' does not specify a 'requires_python' value.");
  }
  // An absent key and an empty list are one and the same finding. An author without a name or
  // e-mail is no finding; that part merely becomes "x".
  const auto authors = project.authors();
  if (!authors || authors->empty()) {
    error("'pyproject.toml' does not specify a 'authors' value.");
  } else {
    required.author_name = text_or_x(authors->front().first);
    required.author_email = text_or_x(authors->front().second);
  }
  return required;
}

// The keys are the field names handed to fill_template. The licence differs from the other text
// fields: only absence is replaced, by "None", and an empty licence goes in empty.
std::map<std::string, std::string> Comparison::template_values(const ProjectConfig& project,
                                                               const RequiredValues& required) {
  // Absent and empty fall together here, and both end up as the version "3" below.
  const std::string python = required.requires_python.value_or("");
  return {
      {"name", text_or_x(required.name)},
      {"description", text_or_x(project.description())},
      {"author_name", required.author_name},
      {"author_email", required.author_email},
      {"license_spdx", required.license ? field_text(*required.license) : "None"},
      {"python_version", python.empty() ? "3" : python},
  };
}

std::optional<ProjectConfig> Comparison::read_filled_template(const std::string& text) {
  try {
    return ProjectConfig(ProjectConfig::Bytes{text});
  } catch (const TomlError&) {
    error("Generated invalid pyproject.toml");
    // The whole filled text is shown between two rules so that the faulty value can be found.
    // These lines bypass error() and are not counted.
    print_err(kRule);
    print_err(text);
    print_err(kRule);
    return std::nullopt;
  }
}

void Comparison::check_test_group(const ProjectConfig& project,
                                  const std::string& requires_python) {
  // The table is held as a Value to have find() at hand. `test` points into it, so it must live
  // until the end of the method.
  const std::optional<Value> extras = project.extras();
  const Value* test = extras ? extras->find("test") : nullptr;
  if (!test) {
    error("'test' optional dependency group is missing.");
    return;
  }
  // Bare "pytest" sets no version, extras or marker, so an entry with any version will do. One
  // limited to win32 by its marker will not, since it leaves out the other platforms.
  auto uncovered = requirements_not_satisfied_by(
      {"pytest"}, requirement_texts(*test, "project.optional-dependencies.test"), requires_python);
  if (!uncovered.empty()) error("pytest is not installed in the 'test' extras group.");
}

void Comparison::check_build_requirements(const ProjectConfig& expected,
                                          const ProjectConfig& project,
                                          const std::string& requires_python) {
  // The comparison runs one way: further requirements of the project are no finding. If the
  // template wants a>=2 and the project has a>=1.5, a>=2 is named; all missing ones share one
  // finding.
  auto wanted = requirement_texts(Value(expected.build_system_requires()), "build-system.requires");
  auto have = requirement_texts(Value(project.build_system_requires()), "build-system.requires");
  auto missing = requirements_not_satisfied_by(wanted, have, requires_python);
  if (missing.empty()) return;
  error("build-system.requires: missing coverage for " + join(missing, ", "));
}

// Compares plain text, and both sides must have the key: build_backend() throws where it is
// absent.
void Comparison::check_build_backend(const ProjectConfig& expected, const ProjectConfig& project) {
  const std::string expected_backend = expected.build_backend();
  const std::string actual_backend = project.build_backend();
  if (expected_backend != actual_backend) {
    error("build-system.build-backend: expected " + expected_backend + ", got " + actual_backend);
  }
}

// Each template list is read before the project's: that order decides which error comes first.
void Comparison::check_excludes(const ProjectConfig& expected, const ProjectConfig& project) {
  // Held in a local because C++ leaves the order in which arguments are evaluated open; two calls
  // inside one argument list could run either way round.
  auto expected_pyright = expected.pyright_exclude();
  diff_list("tool.pyright.exclude", expected_pyright, project.pyright_exclude());
  auto expected_ruff = expected.ruff_exclude();
  diff_list("tool.ruff.exclude", expected_ruff, project.ruff_exclude());
}

// Every template entry must be among the project's; order, repetitions and extra entries of the
// project never count.
void Comparison::diff_list(const std::string& name, const std::optional<Array>& expected,
                           const std::optional<Array>& actual) {
  // Stands in for an absent project list in the search only; the message still receives the
  // original, and so says None rather than [].
  const Array none;
  const Array& have = actual ? *actual : none;
  // An absent or empty template list never gives a finding. With a and b expected, the list b, c,
  // a passes, whereas b alone gives one finding that shows both lists in full.
  bool missing = expected && std::any_of(expected->begin(), expected->end(), [&](const Value& e) {
                   return std::find(have.begin(), have.end(), e) == have.end();
                 });
  if (missing) error(name + " expected " + render_list(expected) + ", got " + render_list(actual));
}

}  // namespace

int diff() { return Comparison().run(); }

}  // namespace dorvy::config
