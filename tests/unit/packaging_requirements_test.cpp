/*
 * Parses dependency specifier strings into Requirement objects, compares their parts and normal
 * text with the expected ones, and pins the exact wording of syntax errors. Table rows go through
 * the constructor and then through str(), or through message_of for the text of the exception. The
 * rows share no state, and the input is printed on failure so that a bad row can be found. Name
 * canonicalization is tested apart, because a parsed requirement keeps its name as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packaging/errors.hpp"
#include "packaging/names.hpp"
#include "packaging/requirements.hpp"
#include "test_support.hpp"

namespace {

using dorvy::packaging::canonicalize_name;
using dorvy::packaging::InvalidRequirement;
using dorvy::packaging::InvalidSpecifier;
using dorvy::packaging::Requirement;
using dorvy::testing::message_of;

// Extras come back sorted and without duplicates, clauses sorted by their text, and marker values
// in double quotes. So "foo>=1.0,<2" prints "<2" first, since '<' sorts before '>'. The blank
// before the semicolon is printed only after a URL: without it the marker would be read back as
// part of the URL.
TEST(Requirement, TextForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Foo [b,a] (>=1.0) ; python_version>'3.8'", "Foo[a,b]>=1.0; python_version > \"3.8\""},
      {"foo", "foo"},
      {"  foo  ", "foo"},
      {"foo\n", "foo"},
      {"foo>=1.0,<2", "foo<2,>=1.0"},
      {"foo (>=1.0 , <2)", "foo<2,>=1.0"},
      {"foo[]", "foo"},
      {"foo[ a , b,a ]", "foo[a,b]"},
      {"foo==1.0.*", "foo==1.0.*"},
      {"foo===a,>=1", "foo===a,>=1"},
      {"foo>=1.0,", "foo>=1.0"},
      {"foo ; extra == 'Test_X'", "foo; extra == \"test-x\""},
      {"foo @ https://example.com/foo.whl", "foo@ https://example.com/foo.whl"},
      {"foo@https://example.com/foo.whl ; os_name=='nt'",
       "foo@ https://example.com/foo.whl ; os_name == \"nt\""},
      {"foo @ file:///tmp/foo.whl", "foo@ file:///tmp/foo.whl"},
      {"foo @ http://[::1]:80/x", "foo@ http://[::1]:80/x"},
      // The scheme is read without regard to case, and the URL kept as written.
      {"foo @ HTTPS://example.com/x", "foo@ HTTPS://example.com/x"},
      {"foo @ A+b.c-D://h/x", "foo@ A+b.c-D://h/x"},
      {"zope.interface-X_y", "zope.interface-X_y"},
      // A URL runs to the next blank, semicolons and all.
      {"foo @ http://x.com;os_name=='a'", "foo@ http://x.com;os_name=='a'"},
  };
  for (const auto& [text, normal] : cases) {
    EXPECT_EQ(Requirement(text).str(), normal) << text;
  }
}

TEST(Requirement, Parts) {
  Requirement r("Foo.Bar[security,tests]>=2.8.1,==2.8.*; python_version < '2.7'");
  EXPECT_EQ(r.name, "Foo.Bar");
  EXPECT_EQ(r.extras, (std::set<std::string>{"security", "tests"}));
  EXPECT_EQ(r.specifier.str(), "==2.8.*,>=2.8.1");
  EXPECT_FALSE(r.url);
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(r.marker);
  EXPECT_EQ(r.marker->str(), "python_version < \"2.7\"");

  Requirement u("name@http://foo.com");
  // An empty optional never equals a string, so this also proves that a URL was found.
  EXPECT_EQ(u.url, "http://foo.com");
  EXPECT_TRUE(u.specifier.empty());
  EXPECT_FALSE(u.marker);
}

// The source text is indented by four columns, tildes run from the start of the construct, and the
// caret stands where parsing stopped. For "foo[a" the bracket is at offset 3 and the end at offset
// 5, giving seven blanks, two tildes and the caret. In the non-ASCII row the caret stays at offset
// 0: the leading "f" is not taken as a name by itself.
TEST(Requirement, SyntaxErrorsPointAtTheFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Expected package name at the start of dependency specifier\n    \n    ^"},
      {"foo>=1.0.*",
       "Expected end or semicolon (after version specifier)\n"
       "    foo>=1.0.*\n"
       "       ~~~~~^"},
      {"foo~=1",
       "Expected end or semicolon (after name and no valid version specifier)\n"
       "    foo~=1\n"
       "       ^"},
      {"foo[a b]",
       "Expected comma between extra names\n"
       "    foo[a b]\n"
       "          ^"},
      {"foo[a,]",
       "Expected extra name after comma\n"
       "    foo[a,]\n"
       "          ^"},
      {"foo[a",
       "Expected closing RIGHT_BRACKET\n"
       "    foo[a\n"
       "       ~~^"},
      {"foo (>=1",
       "Expected closing RIGHT_PARENTHESIS\n"
       "    foo (>=1\n"
       "        ~~~~^"},
      {"foo; os_name",
       "Expected marker operator, one of <=, <, !=, ==, >=, >, ~=, ===, in, not "
       "in\n"
       "    foo; os_name\n"
       "                ^"},
      {"foo @", "Expected URL after @\n    foo @\n         ^"},
      {"foo @ x", "Invalid URL: x"},
      {"foo @ file:/x", "Invalid URL given"},
      // An upper-case FILE is the file scheme, whose URL must come back as it was written.
      {"foo @ FILE:///x", "Invalid URL given"},
      {"foo; os_name == 'a' x",
       "Expected end of dependency specifier\n"
       "    foo; os_name == 'a' x\n"
       "                        ^"},
      {"f\xc3\xa9o",
       "Expected package name at the start of dependency specifier\n"
       "    f\xc3\xa9o\n"
       "    ^"},
  };
  for (const auto& [text, message] : cases) {
    // The braces matter: `Requirement(text);` as a statement would declare a new variable called
    // text instead of parsing the string.
    EXPECT_EQ(message_of<InvalidRequirement>([&] { Requirement{text}; }), message) << text;
  }
  EXPECT_THROW(Requirement("foo===a,b b"), InvalidRequirement);
  EXPECT_THROW(Requirement("foo===a,b"), std::exception) << "a clause the grammar admits";
  EXPECT_NO_THROW(Requirement("foo===a,>=1"));
  // The comma passes the grammar as part of the text after "===", but "b2" is then no valid
  // clause, hence the other exception type.
  EXPECT_THROW(Requirement("foo===a,b2"), InvalidSpecifier);
  EXPECT_THROW(Requirement("foo @ http://[::1/x"), InvalidRequirement);
  // Brackets in a host are for IPv6 literals, so an IPv4 address inside them is refused.
  EXPECT_THROW(Requirement("foo @ http://[1.2.3.4]/x"), InvalidRequirement);
}

TEST(Names, Canonicalize) {
  EXPECT_EQ(canonicalize_name("Foo_Bar"), "foo-bar");
  EXPECT_EQ(canonicalize_name("foo-bar"), "foo-bar");
  // A run of mixed separators collapses into one dash, here the four characters ".__-".
  EXPECT_EQ(canonicalize_name("Foo.__-Bar"), "foo-bar");
  EXPECT_EQ(canonicalize_name("ZOPE.interface"), "zope-interface");
  // A trailing run shrinks to one dash but is not trimmed away.
  EXPECT_EQ(canonicalize_name("a--"), "a-");
}

}  // namespace
