/*
 * Tests how ProjectConfig reads a pyproject.toml, given as text in memory, by path, or found by
 * searching upward from the working directory. In-memory documents go through from_text(), and
 * results are compared as TOML text, so that a value's kind and the order of keys are checked
 * along with its content. Errors come at two moments: a document that cannot be parsed fails in
 * the constructor, which parse_error() observes, while a missing or wrongly typed value fails when
 * its property is read, which outcome() observes. Tests that touch files work in a TempDir, and
 * the search tests also move into it with ChangeDir.
 */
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
  // The Bytes wrapper selects the constructor that takes the document itself. Parse errors then
  // carry "<bytes>" where a file would give its path.
  return ProjectConfig(ProjectConfig::Bytes{text});
}

// Strings are rendered with their quotes, so a value whose text is none shows as "none" in quotes
// and cannot be mistaken for an absent one.
std::string show(const std::optional<Value>& value) { return value ? value->toml() : "none"; }

// Each property's result as one comparable text; absent results are "none".
const std::map<std::string, std::function<std::string(const ProjectConfig&)>> kProperties = {
    {"name", [](const ProjectConfig& c) { return show(c.name()); }},
    {"description", [](const ProjectConfig& c) { return show(c.description()); }},
    {"license", [](const ProjectConfig& c) { return show(c.license()); }},
    {"authors",
     [](const ProjectConfig& c) {
       auto authors = c.authors();
       // A missing list and an empty one must stay distinct: the first gives "none", the second
       // falls through the loop and gives "[]".
       if (!authors) return std::string("none");
       std::string out = "[";
       // Name and email are each optional, so an author with only the name A becomes ("A",none).
       // Nothing separates one author from the next.
       for (const auto& [name, email] : *authors) out += "(" + show(name) + "," + show(email) + ")";
       return out + "]";
     }},
    {"version", [](const ProjectConfig& c) { return c.version(); }},
    {"dorvy", [](const ProjectConfig& c) { return Value(c.dorvy()).toml(); }},
    {"extras",
     [](const ProjectConfig& c) {
       // The optional is kept in a local so that it can be tested and then dereferenced from the
       // same call.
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
  // Built outside the try block, so a document that does not parse fails the test instead of
  // passing as a property's outcome.
  ProjectConfig config = from_text(document);
  try {
    // at() throws std::out_of_range for a property name that is not in the map. None of the
    // handlers below takes that, so a misspelt name in a case shows up as a failure.
    return kProperties.at(property)(config);
  } catch (const KeyError& error) {
    // The key tells which level was missing: "KeyError project" for an absent table, "KeyError
    // version" when the table is there but lacks the entry.
    return "KeyError " + error.key();
  } catch (const AssertionError& error) {
    // The rejected value is carried as TOML text, so version = 1 gives "AssertionError 1" and a
    // string would appear in quotes.
    return "AssertionError " + error.value();
  } catch (const TypeError&) {
    return "TypeError";
  }
}

// One row of the table below. The expected text has the form outcome() returns: a rendered value,
// "none", or an error kind followed by its key or value.
struct Case {
  const char* document;
  const char* property;
  const char* expected;
};

// Holds no state, as each case builds its own config. The leading :: selects GoogleTest's
// namespace, because plain testing is used in this file for the helpers' namespace.
class PropertyTest : public ::testing::TestWithParam<Case> {};

TEST_P(PropertyTest, GivesValueOrError) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.document, c.property), c.expected) << c.property << " of:\n" << c.document;
}

// The same bad input can give different errors by property: with project = "x", name raises
// TypeError but requires_python raises AssertionError. For authors, an empty string or empty table
// yields "[]" because there is nothing to go through, while a non-empty one fails with TypeError
// on its first entry.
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
  // Parsing and reading both happen inside the try block, and catching the base class Error lets
  // one helper serve key, type and assertion errors alike.
  auto message = [](const std::string& document, const std::string& property) {
    try {
      // The property's result is dropped, since only the message of a thrown error matters here.
      kProperties.at(property)(from_text(document));
    } catch (const Error& error) {
      return std::string(error.what());
    }
    // Reached only if nothing was thrown. It equals none of the expected messages, so a missing
    // error fails the comparison.
    return std::string("no error");
  };
  EXPECT_EQ(message("", "name"), "pyproject.toml has no [project] table");
  EXPECT_EQ(message("[project]\n", "version"),
            "pyproject.toml has no 'version' in its [project] table");
  EXPECT_EQ(message("[project]\nversion = 1\n", "version"),
            "project.version in pyproject.toml must be a string, got an integer: 1");
  // The document writes 'x' in single quotes but the message shows "x", because the value is
  // rendered anew as TOML and not copied from the source.
  EXPECT_EQ(message("project = 'x'\n", "name"),
            "'project' in pyproject.toml must be a table, not a string: \"x\"");
  EXPECT_EQ(message("[project]\nauthors = ['x']\n", "authors"),
            "each entry of project.authors in pyproject.toml must be a table, not a string: \"x\"");
}

TEST(ProjectConfigTest, KeepsDocumentOrderAndKinds) {
  // The group names are deliberately out of alphabetical order: a sorted container would give
  // alpha, mid, zeta and fail the first check.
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
  // Dereferenced without a test, which is sound because the document above defines the
  // optional-dependencies table.
  for (const auto& [group, _requirements] : *extras) groups.push_back(group);
  EXPECT_EQ(groups, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  // Dates, floats, infinity and booleans must come back as bare TOML values. Had any been turned
  // into a string on the way, it would appear here in quotes.
  EXPECT_EQ(
      Value(config.dorvy()).toml(),
      "{ when = 1979-05-27T07:32:00Z, day = 1979-05-27, ratio = 0.1, big = inf, flag = false }");
}

// An absent tool.dorvy reads as an empty table and not as an error. Adding an entry to one result
// must not show up in the next call's result.
TEST(ProjectConfigTest, DorvyGivesAFreshTableEachTime) {
  auto config = from_text("[tool]\n");
  auto first = config.dorvy();
  first.emplace_back("changed", Value::make_integer(1));
  EXPECT_TRUE(config.dorvy().empty());
}

// ---- parse errors ---------------------------------------------------------------------------

std::string parse_error(const std::string& document) {
  // Only TomlError is turned into text. Any other exception leaves the function and fails the
  // calling test.
  try {
    // Constructing the config is enough to provoke the error, as the text is parsed there. No
    // property is read.
    from_text(document);
  } catch (const TomlError& error) {
    return error.what();
  }
  // Stands for a successful parse. The nesting test relies on this exact text for documents that
  // must be accepted.
  return "no error";
}

// Lines and columns count from 1. In name = "y" the value's opening quote is the eighth character,
// so the redefinition is reported at 3:8, where the value starts and not where the key does.
TEST(ProjectConfigTest, SyntaxErrorsGiveSourceLineAndColumn) {
  EXPECT_EQ(parse_error("a b\n"),
            "<bytes>:1:3: Error while parsing key-value pair: expected '=', saw 'b'");
  EXPECT_EQ(parse_error("[project]\nname = \"x\"\nname = \"y\"\n"),
            "<bytes>:3:8: Error while parsing key-value pair: cannot redefine existing string "
            "'name'");
  // The line break the reader saw is named, not written: the message stays one line.
  EXPECT_EQ(parse_error("x = 1\ny = \"abc\n"),
            "<bytes>:2:9: Error while parsing string: unescaped control characters other than TAB "
            "(U+0009) are explicitly prohibited");
  // The header takes eight characters, so the line break that ends it too early is column 9. It is
  // shown as an escape in the message.
  EXPECT_EQ(parse_error("[project\n"),
            "<bytes>:1:9: Error while parsing table header: expected ']', saw '\\n'");
}

// Extending an array that is no array of tables, or a table inside a static array, is refused
// with a message; none of these may bring the reader down.
TEST(ProjectConfigTest, TablesCannotExtendPlainArrays) {
  struct Refused {
    const char* document;
    const char* message;
  };
  // For the dotted headers the column lies just past the line break: [a.b] takes columns 1 to 5,
  // the break is 6, and the error says 7. The last case, a second definition of a itself, is
  // reported at the header's first column.
  const Refused cases[] = {
      {"a = []\n[[a.b]]\n",
       "<bytes>:2:9: Error while parsing table header: cannot redefine existing array 'a.b' as "
       "array-of-tables"},
      {"a = []\n[a.b]\n",
       "<bytes>:2:7: Error while parsing table header: cannot redefine existing array 'a.b' as "
       "table"},
      {"[project]\nx = []\n[[project.x.y]]\n",
       "<bytes>:3:17: Error while parsing table header: cannot redefine existing array "
       "'project.x.y' as array-of-tables"},
      {"a = [{}]\n[a.b]\n",
       "<bytes>:2:7: Error while parsing table header: cannot redefine existing array 'a.b' as "
       "table"},
      {"a = [{ b = 1 }]\n[[a]]\nb = 2\n",
       "<bytes>:2:1: Error while parsing table header: cannot redefine existing array 'a' as "
       "array-of-tables"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.document), c.message) << c.document;
}

TEST(ProjectConfigTest, TablesMayBeDefinedAfterTheirChildren) {
  // The first header creates the table a only implicitly, so the later [tool.dorvy.a] may still
  // fill it, and y lands after b. A [[...]] header with no keys under it still adds an element,
  // hence list = [{}].
  auto config = from_text(
      "[[tool.dorvy.a.b]]\nx = 1\n[tool.dorvy.a]\ny = 2\n"
      "[tool.dorvy.parent]\n[[tool.dorvy.parent.list]]\n[tool.dorvy.parent.more]\nz = 3\n");
  EXPECT_EQ(Value(config.dorvy()).toml(),
            "{ a = { b = [{ x = 1 }], y = 2 }, parent = { list = [{}], more = { z = 3 } } }");
}

// Keys keep the order in which the document first names them, however they are spelled.
TEST(ProjectConfigTest, KeysKeepDocumentOrderInEveryForm) {
  struct Ordered {
    const char* document;
    const char* dorvy;
  };
  // In the second case m is named before b, so it keeps the first place although m.a is only added
  // after b. In the third, z exists from the header of its child q, so k joins it after q and z
  // still precedes a. The last document starts with a UTF-8 byte order mark, which must not become
  // part of the content.
  const Ordered cases[] = {
      {"[tool.dorvy]\nz = 1\ny = 2\nb = 3\na = 4\n", "{ z = 1, y = 2, b = 3, a = 4 }"},
      {"[tool]\ndorvy.m.z = 1\ndorvy.b = 2\ndorvy.m.a = 3\n", "{ m = { z = 1, a = 3 }, b = 2 }"},
      {"[tool.dorvy.z.q]\n[tool.dorvy.a]\n[tool.dorvy.z]\nk = 1\n",
       "{ z = { q = {}, k = 1 }, a = {} }"},
      {"[[tool.dorvy.list]]\nz = 1\na = 2\n[[tool.dorvy.list]]\nb = 3\n[tool.dorvy.c]\n",
       "{ list = [{ z = 1, a = 2 }, { b = 3 }], c = {} }"},
      {"[tool]\ndorvy = { z = 1, \"q r\" = { y = 2, b = 3 }, a.c = 4, a.b = 5 }\n",
       "{ z = 1, \"q r\" = { y = 2, b = 3 }, a = { c = 4, b = 5 } }"},
      {"\xef\xbb\xbf[tool.dorvy]\nx = 1\n", "{ x = 1 }"},
  };
  for (const auto& c : cases) {
    // The temporary config lives until the whole expression has been evaluated, so it outlasts the
    // rendering of its table.
    EXPECT_EQ(Value(from_text(c.document).dorvy()).toml(), c.dorvy) << c.document;
  }
}

// Dates and times keep their text in one normal form, fractions of a second as written.
TEST(ProjectConfigTest, DatesAndTimesKeepTheirText) {
  // A space or a small t between date and time becomes T, and an offset of +00:00 becomes Z, while
  // -07:30 stays. Fractions keep their digits: .5 is not padded and .000001 is not shortened. The
  // float 1e300 gains a plus sign in its exponent, and -0.0 keeps its minus.
  auto config = from_text(
      "[tool.dorvy]\na = 1979-05-27 07:32:00.999\nb = 1979-05-27t00:32:00.5-07:30\n"
      "c = 07:32:01.000001\nd = 1979-05-27T07:32:00+00:00\ne = 1e300\nf = -0.0\n");
  EXPECT_EQ(Value(config.dorvy()).toml(),
            "{ a = 1979-05-27T07:32:00.999, b = 1979-05-27T00:32:00.5-07:30, c = 07:32:01.000001, "
            "d = 1979-05-27T07:32:00Z, e = 1e+300, f = -0.0 }");
}

// A line-ending backslash swallows the white space that follows, not the text after it, even
// where that text begins with a character beyond ASCII.
TEST(ProjectConfigTest, LineEndingBackslashBeforeNonAsciiText) {
  // The backslash removes the line break and the three spaces, so the two-byte character joins
  // "caf" directly. In C++ a hex escape runs on through any hex digits after it, so a letter from
  // a to f placed right behind one would change the byte.
  auto config = from_text("[project]\ndescription = \"\"\"caf\\\n   \xc3\xa9 \xc2\xb5\"\"\"\n");
  EXPECT_EQ(show(config.description()), "\"caf\xc3\xa9 \xc2\xb5\"");
}

// Gives an empty string for zero times.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Nesting is read up to 256 levels (each key part, each array around a value) and refused past
// them where the limit is crossed; even a dotted key of a million parts is no crash.
TEST(ProjectConfigTest, DeepNestingIsRefusedPastTheLimit) {
  // The part of the message that all refused cases share. The table holds only the position, which
  // is put in front of it.
  const std::string refused =
      ": nested more than 256 levels deep (dotted keys, arrays and inline "
      "tables)";
  struct Deep {
    std::string document;
    std::string outcome;  // "read" or the error's position
  };
  // Positions follow from counting to level 257. With dotted keys, part 257 starts at column 1 + 2
  // * 256 = 513, however long the key goes on. With brackets after "a = ", the 257th is column 4 +
  // 257 = 261. In "{ a = [" each round adds two levels, one for the array and one for the key, so
  // the limit is crossed in round 128, at column 897. Header parts count too: 201 in the header
  // and 56 below it make 257, at column 111.
  const Deep cases[] = {
      {"a" + repeated(".a", 255) + " = 1\n", "read"},
      {"a" + repeated(".a", 256) + " = 1\n", "<bytes>:1:513"},
      {"a" + repeated(".a", 1'000'000) + " = 1\n", "<bytes>:1:513"},
      {"a = " + repeated("[", 256) + repeated("]", 256) + "\n", "read"},
      {"a = " + repeated("[", 257) + repeated("]", 257) + "\n", "<bytes>:1:261"},
      {"a = " + repeated("[", 6000) + repeated("]", 6000) + "\n", "<bytes>:1:261"},
      {"a = " + repeated("[\n", 300) + "\n", "<bytes>:257:1"},
      {"a = " + repeated("{a = ", 255) + "1" + repeated("}", 255) + "\n", "read"},
      {"a = " + repeated("{a = ", 3200) + "1" + repeated("}", 3200) + "\n", "<bytes>:1:1281"},
      {"a = [" + repeated("{ a = [", 200) + "\n", "<bytes>:1:897"},
      {"[" + repeated("a.", 255) + "a]\nb = 1\n", "<bytes>:2:1"},
      {"[[" + repeated("a.", 255) + "a]]\n", "<bytes>:1:514"},
      {"[" + repeated("a.", 200) + "a]\n" + repeated("b.", 55) + "b = [1]\n", "<bytes>:2:111"},
      // Brackets and dots inside strings and comments are no structure.
      {"a = \"" + repeated("[", 300) + "\"\nb = '" + repeated("{", 300) + "'\n# " +
           repeated("[", 300) + "\nc = \"\"\"\n" + repeated("[.", 300) + "\"\"\"\n\"" +
           repeated(".", 300) + "\" = 1\n",
       "read"},
  };
  for (const auto& c : cases) {
    std::string error = parse_error(c.document);
    if (c.outcome == "read") {
      // Only the first 80 characters are printed on failure, as the longest document has about two
      // million.
      EXPECT_EQ(error, "no error") << c.document.substr(0, 80);
    } else {
      EXPECT_EQ(error, c.outcome + refused) << c.document.substr(0, 80);
    }
  }
}

TEST(ProjectConfigTest, IntegersBeyond64BitsAreRejected) {
  // This is 2^63, one more than the largest signed 64-bit integer. The message leaves out the
  // underscores, and the hexadecimal case below keeps its base.
  EXPECT_EQ(parse_error("[tool]\nbig = 9_223_372_036_854_775_808\n"),
            "<bytes>:2:7: integer 9223372036854775808 does not fit in 64 bits");
  EXPECT_EQ(parse_error("x = [0x1_0000_0000_0000_0000]\n"),
            "<bytes>:1:6: integer 0x10000000000000000 does not fit in 64 bits");
  // The smallest integer has a magnitude that does not fit without its sign, so the sign has to be
  // taken into account before the range is judged. Hexadecimal and binary input is rendered in
  // decimal.
  auto config = from_text(
      "[tool.dorvy]\nmin = -9223372036854775808\nmax = 0x7fffffffffffffff\nbin = 0b101\n");
  EXPECT_EQ(Value(config.dorvy()).toml(),
            "{ min = -9223372036854775808, max = 9223372036854775807, bin = 5 }");
}

TEST(ProjectConfigTest, InvalidUtf8IsATomlError) {
  // The stray byte sits in a comment, so the encoding is checked even where the text has no
  // meaning. Five characters precede it, which makes it column 6.
  EXPECT_EQ(parse_error("a = 1\n# caf\xe9\n"),
            "<bytes>:2:6: invalid UTF-8 (TOML documents must be UTF-8 text)");
  EXPECT_EQ(parse_error("a = \"\xc0\xaf\"\n"),  // an overlong '/'
            "<bytes>:1:6: invalid UTF-8 (TOML documents must be UTF-8 text)");
  // Valid two-byte and four-byte characters are accepted. The empty [project] table is needed,
  // because without it name() would throw KeyError and not give an absent value.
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

// Only a regular file of a sane size is read: a FIFO would block, a device may never end.
TEST(ProjectConfigTest, OnlyRegularFilesOfSaneSizeAreRead) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.toml";
  // Asserted, since without the FIFO the first case below would meet a missing file and say
  // nothing about file kinds.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir.path() / "zero.toml";
  // The link is followed when the kind is checked, yet the message names the link's own path and
  // not its target.
  fs::create_symlink("/dev/zero", device);
  const fs::path large = dir.path() / "large.toml";
  write_file(large, "");
  // 16 << 20 is 16,777,216 bytes, so one more is the smallest size refused. Resizing fills the
  // file with zero bytes without writing out that much data.
  fs::resize_file(large, (16u << 20) + 1);
  const fs::path largest = dir.path() / "largest.toml";
  write_file(largest, "");
  fs::resize_file(largest, 16u << 20);
  struct Refused {
    fs::path file;
    std::string message;
  };
  const Refused cases[] = {
      {fifo, "cannot read " + fifo.string() + ": not a regular file"},
      {device, "cannot read " + device.string() + ": not a regular file"},
      {large, "cannot read " + large.string() + ": larger than 16 MiB"},
      {dir.path(), "cannot read " + dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      ProjectConfig config(c.file);
      // ADD_FAILURE records the failure and carries on, so the remaining files are still tried.
      // FAIL would leave the test here.
      ADD_FAILURE() << "read " << c.file;
    } catch (const OSError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // A file of exactly the largest size is read (these bytes are no TOML).
  EXPECT_THROW(ProjectConfig config(largest), TomlError);
}

// The content is taken in the constructor. A config that went back to the file on each property
// read would report version 2 here.
TEST(ProjectConfigTest, ReadsTheFileOnce) {
  TempDir dir;
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"1\"\n");
  ProjectConfig config(dir.path() / "pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"2\"\n");
  EXPECT_EQ(config.version(), "1");
}

// ---- the search -----------------------------------------------------------------------------

std::string found_version() { return ProjectConfig().version(); }

// From a/b/c the nearest ancestor with a file is a, which wins over the one further up. The inner
// blocks end each ChangeDir before the next one is made.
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

// Anything that exists under the name counts as found, even a directory. Reading it then fails,
// and the search does not fall back on the valid file in the parent.
TEST(FindPyprojectTest, ADirectoryEndsTheSearch) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub/pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"parent\"\n");
  ChangeDir in(dir.path() / "sub");
  EXPECT_THROW(ProjectConfig(), OSError);
}

// Unlike a directory, a link to nothing does not count as existing, so the search goes on to the
// parent.
TEST(FindPyprojectTest, ADanglingLinkIsPassedOver) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "sub/pyproject.toml");
  write_file(dir.path() / "pyproject.toml", "[project]\nversion = \"parent\"\n");
  ChangeDir in(dir.path() / "sub");
  EXPECT_EQ(found_version(), "parent");
}

TEST(FindPyprojectTest, NothingUpToTheRoot) {
  // The search goes up to the root, so a file there would be found and the expected error would
  // not occur.
  if (fs::exists("/pyproject.toml")) GTEST_SKIP() << "/pyproject.toml exists here";
  TempDir dir;
  ChangeDir in(dir.path());
  try {
    ProjectConfig config;
    FAIL() << "found a pyproject.toml";
  } catch (const FileNotFoundError& error) {
    // Both sides are C strings, so EXPECT_EQ would compare the pointers. EXPECT_STREQ compares the
    // text.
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
