#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "errors.hpp"
#include "test_support.hpp"

namespace dorvy::config {
namespace {

namespace fs = std::filesystem;
using testing::ChangeDir;
using testing::TempDir;
using testing::write_file;

ProjectConfig from_text(const std::string& text) {
  return ProjectConfig(ProjectConfig::Bytes{text});
}

std::string show(const std::optional<Value>& value) { return value ? value->toml() : "none"; }

// Each property's result as one comparable text; absent results are "none".
const std::map<std::string, std::function<std::string(const ProjectConfig&)>> kProperties = {
    {"name", [](const ProjectConfig& c) { return show(c.name()); }},
    {"description", [](const ProjectConfig& c) { return show(c.description()); }},
    {"license", [](const ProjectConfig& c) { return show(c.license()); }},
    {"authors",
     [](const ProjectConfig& c) {
       auto authors = c.authors();
       if (!authors) return std::string("none");
       std::string out = "[";
       for (const auto& [name, email] : *authors) out += "(" + show(name) + "," + show(email) + ")";
       return out + "]";
     }},
    {"version", [](const ProjectConfig& c) { return c.version(); }},
    {"dorvy", [](const ProjectConfig& c) { return Value(c.dorvy()).toml(); }},
    {"extras",
     [](const ProjectConfig& c) {
       auto extras = c.extras();
       return extras ? Value(*extras).toml() : "none";
     }},
    {"build_system_requires",
     [](const ProjectConfig& c) { return Value(c.build_system_requires()).toml(); }},
    {"build_backend", [](const ProjectConfig& c) { return c.build_backend(); }},
    {"pyright_exclude",
     [](const ProjectConfig& c) {
       auto list = c.pyright_exclude();
       return list ? Value(*list).toml() : "none";
     }},
    {"ruff_exclude",
     [](const ProjectConfig& c) {
       auto list = c.ruff_exclude();
       return list ? Value(*list).toml() : "none";
     }},
    {"requires_python",
     [](const ProjectConfig& c) { return c.requires_python().value_or("none"); }},
};

// The result, or the error kind with what it carries.
std::string outcome(const std::string& document, const std::string& property) {
  ProjectConfig config = from_text(document);
  try {
    return kProperties.at(property)(config);
  } catch (const KeyError& error) {
    return "KeyError " + error.key();
  } catch (const AssertionError& error) {
    return "AssertionError " + error.value();
  } catch (const TypeError&) {
    return "TypeError";
  }
}

struct Case {
  const char* document;
  const char* property;
  const char* expected;
};

class PropertyTest : public ::testing::TestWithParam<Case> {};

TEST_P(PropertyTest, GivesValueOrError) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.document, c.property), c.expected) << c.property << " of:\n" << c.document;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PropertyTest,
    ::testing::Values(
        // [project] missing: every project property but requires_python needs it.
        Case{"", "name", "KeyError project"}, Case{"", "description", "KeyError project"},
        Case{"", "license", "KeyError project"}, Case{"", "authors", "KeyError project"},
        Case{"", "version", "KeyError project"}, Case{"", "extras", "KeyError project"},
        Case{"", "requires_python", "none"},
        Case{"[tool]\n", "build_backend", "KeyError build-system"},
        Case{"", "build_system_requires", "KeyError build-system"},
        Case{"", "dorvy", "KeyError tool"}, Case{"", "pyright_exclude", "KeyError tool"},
        Case{"", "ruff_exclude", "KeyError tool"},
        // The top-level tables must be tables.
        Case{"project = \"x\"\n", "name", "TypeError"},
        Case{"[[project]]\nname = \"x\"\n", "version", "TypeError"},
        Case{"tool = 1\n", "dorvy", "TypeError"},
        Case{"build-system = []\n", "build_backend", "TypeError"},
        Case{"project = \"x\"\n", "requires_python", "AssertionError \"x\""},
        // Untested values keep their kind.
        Case{"[project]\nname = \"demo\"\n", "name", "\"demo\""},
        Case{"[project]\n", "name", "none"}, Case{"[project]\nname = 12\n", "name", "12"},
        Case{"[project]\ndescription = \"\"\n", "description", "\"\""},
        Case{"[project]\nlicense = {text = \"MIT\"}\n", "license", "{ text = \"MIT\" }"},
        Case{"[project]\nlicense = \"MIT\"\n", "license", "\"MIT\""},
        // authors
        Case{"[project]\n", "authors", "none"}, Case{"[project]\nauthors = []\n", "authors", "[]"},
        Case{"[project]\nauthors = [{name = \"A\"}, {email = \"b@x\", name = \"B\"}]\n", "authors",
             "[(\"A\",none)(\"B\",\"b@x\")]"},
        Case{"[[project.authors]]\nname = 1\n", "authors", "[(1,none)]"},
        Case{"[project]\nauthors = [\"A\"]\n", "authors", "TypeError"},
        Case{"[project]\nauthors = \"A\"\n", "authors", "TypeError"},
        Case{"[project]\nauthors = 3\n", "authors", "TypeError"},
        Case{"[project]\nauthors = {name = \"A\"}\n", "authors", "TypeError"},
        Case{"[project]\nauthors = \"\"\n", "authors", "[]"},
        Case{"[project]\nauthors = {}\n", "authors", "[]"},
        // version
        Case{"[project]\nversion = \"1.0\"\n", "version", "1.0"},
        Case{"[project]\nname = \"x\"\n", "version", "KeyError version"},
        Case{"[project]\nversion = 1\n", "version", "AssertionError 1"},
        Case{"[project]\nversion = [1, \"a\"]\n", "version", "AssertionError [1, \"a\"]"},
        // dorvy
        Case{"[tool]\n", "dorvy", "{}"},
        Case{"[tool.dorvy]\nb = [\"x\"]\na = 1\n", "dorvy", "{ b = [\"x\"], a = 1 }"},
        Case{"[tool]\ndorvy = \"x\"\n", "dorvy", "AssertionError \"x\""},
        // extras: any table, its groups not looked into, in document order
        Case{"[project]\n", "extras", "none"},
        Case{"[project.optional-dependencies]\n", "extras", "{}"},
        Case{"[project.optional-dependencies]\ntest = [\"pytest\"]\nall = 5\n", "extras",
             "{ test = [\"pytest\"], all = 5 }"},
        Case{"[project]\noptional-dependencies = [\"a\"]\n", "extras", "AssertionError [\"a\"]"},
        // build-system
        Case{"[build-system]\nrequires = [\"setuptools\", 3]\n", "build_system_requires",
             "[\"setuptools\", 3]"},
        Case{"[build-system]\n", "build_system_requires", "KeyError requires"},
        Case{"[build-system]\nrequires = \"setuptools\"\n", "build_system_requires",
             "AssertionError \"setuptools\""},
        Case{"[[build-system.requires]]\nx = 1\n", "build_system_requires", "[{ x = 1 }]"},
        Case{"[build-system]\nbuild-backend = \"flit_core.buildapi\"\n", "build_backend",
             "flit_core.buildapi"},
        Case{"[build-system]\nrequires = []\n", "build_backend", "KeyError build-backend"},
        Case{"[build-system]\nbuild-backend = true\n", "build_backend", "AssertionError true"},
        // exclude lists
        Case{"[tool]\n", "pyright_exclude", "none"},
        Case{"[tool.pyright]\n", "pyright_exclude", "none"},
        Case{"[tool.pyright]\nexclude = [\"build\", 1]\n", "pyright_exclude", "[\"build\", 1]"},
        Case{"[tool.pyright]\nexclude = \"build\"\n", "pyright_exclude",
             "AssertionError \"build\""},
        Case{"[tool]\npyright = [1]\n", "pyright_exclude", "AssertionError [1]"},
        Case{"[tool.ruff]\nexclude = []\n", "ruff_exclude", "[]"},
        Case{"[tool]\nruff = 1.5\n", "ruff_exclude", "AssertionError 1.5"},
        Case{"[tool.ruff]\nexclude = {a = 1}\n", "ruff_exclude", "AssertionError { a = 1 }"},
        // requires_python
        Case{"[project]\nrequires-python = \">=3.11\"\n", "requires_python", ">=3.11"},
        Case{"[project]\n", "requires_python", "none"},
        Case{"[project]\nrequires-python = 3.11\n", "requires_python", "AssertionError 3.11"}));

TEST(ProjectConfigTest, ErrorMessagesSayWhatIsWrong) {
  auto message = [](const std::string& document, const std::string& property) {
    try {
      kProperties.at(property)(from_text(document));
    } catch (const Error& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("", "name"), "pyproject.toml has no [project] table");
  EXPECT_EQ(message("[project]\n", "version"),
            "pyproject.toml has no 'version' in its [project] table");
  EXPECT_EQ(message("[project]\nversion = 1\n", "version"),
            "project.version in pyproject.toml must be a string, got an integer: 1");
  EXPECT_EQ(message("project = 'x'\n", "name"),
            "'project' in pyproject.toml must be a table, not a string: \"x\"");
  EXPECT_EQ(message("[project]\nauthors = ['x']\n", "authors"),
            "each entry of project.authors in pyproject.toml must be a table, not a string: \"x\"");
}

TEST(ProjectConfigTest, KeepsDocumentOrderAndKinds) {
  auto config = from_text(
      "[project.optional-dependencies]\n"
      "zeta = [\"a\"]\n"
      "alpha = [\"b\"]\n"
      "mid = [\"c\"]\n"
      "[tool.dorvy]\n"
      "when = 1979-05-27T07:32:00Z\n"
      "day = 1979-05-27\n"
      "ratio = 0.1\n"
      "big = inf\n"
      "flag = false\n");
  std::vector<std::string> groups;
  auto extras = config.extras();
  for (const auto& [group, _requirements] : *extras) groups.push_back(group);
  EXPECT_EQ(groups, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(
      Value(config.dorvy()).toml(),
      "{ when = 1979-05-27T07:32:00Z, day = 1979-05-27, ratio = 0.1, big = inf, flag = false }");
}

TEST(ProjectConfigTest, DorvyGivesAFreshTableEachTime) {
  auto config = from_text("[tool]\n");
  auto first = config.dorvy();
  first.emplace_back("changed", Value::make_integer(1));
  EXPECT_TRUE(config.dorvy().empty());
}

// ---- parse errors ---------------------------------------------------------------------------

std::string parse_error(const std::string& document) {
  try {
    from_text(document);
  } catch (const TomlError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ProjectConfigTest, SyntaxErrorsGiveSourceLineAndColumn) {
  EXPECT_EQ(parse_error("a b\n"), "<bytes>:1:2: missing key-value separator `=` (should be `=`)");
  EXPECT_EQ(parse_error("[project]\nname = \"x\"\nname = \"y\"\n"),
            "<bytes>:3:8: value (\"name\") already exists. (value defined twice)");
  EXPECT_EQ(parse_error("x = 1\ny = \"abc\n"), "<bytes>:2:5: the next token is not a valid string");
}

TEST(ProjectConfigTest, IntegersBeyond64BitsAreRejected) {
  EXPECT_EQ(parse_error("[tool]\nbig = 9_223_372_036_854_775_808\n"),
            "<bytes>:2:7: integer 9223372036854775808 does not fit in 64 bits");
  EXPECT_EQ(parse_error("x = [0x1_0000_0000_0000_0000]\n"),
            "<bytes>:1:6: integer 0x10000000000000000 does not fit in 64 bits");
  auto config = from_text(
      "[tool.dorvy]\nmin = -9223372036854775808\nmax = 0x7fffffffffffffff\nbin = 0b101\n");
  EXPECT_EQ(Value(config.dorvy()).toml(),
            "{ min = -9223372036854775808, max = 9223372036854775807, bin = 5 }");
}

TEST(ProjectConfigTest, InvalidUtf8IsATomlError) {
  EXPECT_EQ(parse_error("a = 1\n# caf\xe9\n"),
            "<bytes>:2:6: invalid UTF-8 (TOML documents must be UTF-8 text)");
  EXPECT_EQ(parse_error("a = \"\xc0\xaf\"\n"),  // an overlong '/'
            "<bytes>:1:6: invalid UTF-8 (TOML documents must be UTF-8 text)");
  EXPECT_EQ(from_text("a = \"caf\xc3\xa9 \xf0\x9f\x90\x8d\"\n[project]\n").name(), std::nullopt);
}

TEST(ProjectConfigTest, FileErrorsNameTheFile) {
  TempDir dir;
  write_file(dir.path() / "pyproject.toml", "[project\n");
  try {
    ProjectConfig config(dir.path() / "pyproject.toml");
    FAIL() << "parsed a broken document";
  } catch (const TomlError& error) {
    EXPECT_EQ(std::string(error.what()).rfind((dir.path() / "pyproject.toml").string() + ":1:", 0),
              0u)
        << error.what();
  }
  EXPECT_THROW(ProjectConfig(dir.path() / "missing.toml"), FileNotFoundError);
  EXPECT_THROW(ProjectConfig(dir.path()), OSError);  // a directory cannot be read
}

TEST(ProjectConfigTest, ReadsTheFileOnce) {
  TempDir dir;
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"1\"\n");
  ProjectConfig config(dir.path() / "pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"2\"\n");
  EXPECT_EQ(config.version(), "1");
}

// ---- the search -----------------------------------------------------------------------------

std::string found_version() { return ProjectConfig().version(); }

TEST(FindPyprojectTest, PrefersTheWorkingDirectoryThenAncestors) {
  TempDir dir;
  fs::create_directories(dir.path() / "a/b/c");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"top\"\n");
  write_file(dir.path() / "a/pyproject.toml", "[project]\nversion = \"a\"\n");
  {
    ChangeDir in(dir.path() / "a/b/c");
    EXPECT_EQ(found_version(), "a");
  }
  {
    ChangeDir in(dir.path() / "a");
    EXPECT_EQ(found_version(), "a");
  }
  ChangeDir in(dir.path());
  EXPECT_EQ(found_version(), "top");
}

TEST(FindPyprojectTest, ADirectoryEndsTheSearch) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub/pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"parent\"\n");
  ChangeDir in(dir.path() / "sub");
  EXPECT_THROW(ProjectConfig(), OSError);
}

TEST(FindPyprojectTest, ADanglingLinkIsPassedOver) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "sub/pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"parent\"\n");
  ChangeDir in(dir.path() / "sub");
  EXPECT_EQ(found_version(), "parent");
}

TEST(FindPyprojectTest, NothingUpToTheRoot) {
  if (fs::exists("/pyproject.toml")) GTEST_SKIP() << "/pyproject.toml exists here";
  TempDir dir;
  ChangeDir in(dir.path());
  try {
    ProjectConfig config;
    FAIL() << "found a pyproject.toml";
  } catch (const FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "pyproject.toml not found");
  }
}

TEST(FindPyprojectTest, InMemoryDocumentsNeverLookAtFiles) {
  TempDir dir;
  fs::create_directories(dir.path() / "pyproject.toml");  // would fail if it were read
  ChangeDir in(dir.path());
  EXPECT_EQ(from_text("[project]\nversion = \"mem\"\n").version(), "mem");
}

}  // namespace
}  // namespace dorvy::config
