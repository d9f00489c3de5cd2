/*
 * Checks single version clauses and comma-separated sets of them: how they are split and printed,
 * which texts are refused, and which candidate versions they admit. Specifier is tested first,
 * since SpecifierSet is built from such clauses and adds splitting, removal of duplicates and a
 * sorted text form. Pre-releases run through both parts, because a candidate inside the range can
 * still be refused for being one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "packaging/errors.hpp"
#include "packaging/specifiers.hpp"
#include "test_support.hpp"

namespace {

using dorvy::packaging::InvalidSpecifier;
using dorvy::packaging::InvalidVersion;
using dorvy::packaging::Specifier;
using dorvy::packaging::SpecifierSet;
using dorvy::testing::message_of;

// Only the blanks around the operator and the version are dropped; case and spelling stay, so
// "~=V2.2.POST3" is not normalized. A bare "===" is a valid clause with an empty version.
TEST(Specifier, KeepsOperatorAndVersionAsWritten) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {">=1.0", ">=", "1.0"},
      {"  == 1.0.*  ", "==", "1.0.*"},
      {"~=V2.2.POST3", "~=", "V2.2.POST3"},
      {"!=1.0+Local", "!=", "1.0+Local"},
      {"===  anything-goes", "===", "anything-goes"},
      {"===", "===", ""},
      {"<1!2.0a1", "<", "1!2.0a1"},
      {">\t3", ">", "3"},
  };
  for (const auto& [text, op, version] : cases) {
    Specifier s(text);
    EXPECT_EQ(s.op(), op) << text;
    EXPECT_EQ(s.version(), version) << text;
    EXPECT_EQ(s.str(), op + version) << text;
  }
}

// A wildcard or a local part is valid only with "==" and "!=". "~=" needs at least two release
// numbers, because the last one is dropped to form the prefix that must match, and "~=1" would
// leave none.
TEST(Specifier, InvalidClausesRaiseNamingTheText) {
  for (std::string text :
       {"", "1.0", "=1.0", ">=1.0.*", "<1.0+local", "~=1", "~=1.0.*", "~=1.0+local", "==1.0.*.1",
        "==1.*a1", ">= 1.0 1", "=== a b", "===a;", "=>1.0", ">=", "== 1.0a1.*", "!=1.0+", "<=x"}) {
    EXPECT_EQ(message_of<InvalidSpecifier>([&] { Specifier{text}; }),
              "Invalid specifier: '" + text + "'");
  }
}

// Rows that leave prereleases unset let the clause decide by its own default; true admits
// pre-releases explicitly.
struct ContainsCase {
  std::string spec;
  std::string version;
  bool expected;
  std::optional<bool> prereleases = std::nullopt;
};

// "~=1.4.5a4" means at least 1.4.5a4 and within 1.4.*, so 1.4.5 passes and 1.5 does not. Missing
// release numbers count as zero, which is why "==1.0.*" admits "1". "<3.0rc2" refuses 3.0rc1 until
// pre-releases are allowed, and then admits it because the bound is itself a pre-release. In the
// same way ">3.0.post1" admits 3.0.post2, while ">3.0" refuses 3.0.post1.
TEST(Specifier, ContainsPerOperator) {
  const std::vector<ContainsCase> cases = {
      // Exact and prefix matching, local versions under == without a local part.
      {"==1.0", "1.0.0", true},
      {"==1.0", "1.0+local", true},
      {"==1.0+local", "1.0", false},
      {"==1.0+local", "1.0+LOCAL", true},
      {"==1.0.*", "1.0.5", true},
      {"==1.0.*", "1.0", true},
      {"==1.0.*", "1", true},
      {"==1.0.*", "1.1", false},
      {"==1.0.*", "1.0.post1", true},
      {"==1.0.*", "1.0a1", false},
      {"==1.0.*", "1.0a1", true, true},
      {"==1.0.0.*", "1.0", true},
      {"==1.*", "1.0+local", true},
      {"!=1.0", "1.0+local", false},
      {"!=1.0.*", "1.1", true},
      {"!=1.0.*", "1.0.9", false},
      // Compatible release.
      {"~=2.2", "2.3", true},
      {"~=2.2", "3.0", false},
      {"~=2.2", "2.1", false},
      {"~=2.2.post3", "2.2.post3", true},
      {"~=2.2.post3", "2.9", true},
      {"~=1.4.5a4", "1.4.5", true},
      {"~=1.4.5a4", "1.5", false},
      {"~=1.4.5", "1.4.99", true},
      {"~=1.4.5", "1.5.0", false},
      // Inclusive bounds ignore the candidate's local part.
      {"<=1.0", "1.0+local", true},
      {">=1.0", "1.0+local", true},
      {">=1.0", "1.1a1", false},
      {">=1.0a1", "1.1a1", true},
      {">=1.0", "1.1a1", true, true},
      // Exclusive bounds admit neither pre-releases nor post-releases of the bound.
      {"<3.0", "3.0rc1", false, true},
      {"<3.0", "2.9", true},
      {"<3.0rc2", "3.0rc1", false},
      {"<3.0rc2", "3.0rc1", true, true},
      {"<3.0", "3.0.dev0", false, true},
      {">3.0", "3.0.post1", false},
      {">3.0", "3.0.1", true},
      {">3.0.post1", "3.0.post2", true},
      {">3.0", "3.0+local", false},
      {">1.0", "1.0.1+local", true},
      {"<1.0", "1.0+local", false},
      // Arbitrary equality compares normal forms as text.
      {"===1.0", "1.0", true},
      {"===1.0", "1.0.0", false},
      {"===1.0+LOCAL", "1.0+local", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Specifier(c.spec).contains(c.version, c.prereleases), c.expected)
        << c.spec << " contains " << c.version;
  }
}

TEST(Specifier, PrereleaseDefaults) {
  EXPECT_TRUE(Specifier(">=1.0a1").prereleases());
  EXPECT_FALSE(Specifier("==1.0.*").prereleases());
  EXPECT_TRUE(Specifier("~=1.0rc1").prereleases());
  // An exclusive bound does not opt in to pre-releases, even when its own version is one.
  EXPECT_FALSE(Specifier("<1.0a1").prereleases());
  EXPECT_FALSE(Specifier(">=1.0").prereleases());
  // The clause can be built with any text after "===", so the failure appears only when that text
  // has to be read as a version.
  EXPECT_THROW(Specifier("===foo").prereleases(), InvalidVersion);
  // An unreadable candidate raises instead of counting as not contained.
  EXPECT_THROW(Specifier(">=1.0").contains("not a version"), InvalidVersion);
}

TEST(SpecifierSet, WrittenOrderAndTextForm) {
  // Empty pieces between commas are skipped, so five pieces give three clauses.
  SpecifierSet set(" >=1.0 , <2,!=1.5.*,, ");
  std::vector<std::string> written;
  for (const Specifier& s : set) written.push_back(s.str());
  EXPECT_EQ(written, (std::vector<std::string>{">=1.0", "<2", "!=1.5.*"}));
  // Iteration keeps the written order, while str() sorts by text: '!' comes before '<', and '<'
  // before '>'.
  EXPECT_EQ(set.str(), "!=1.5.*,<2,>=1.0");
  EXPECT_TRUE(SpecifierSet("").empty());
  EXPECT_EQ(SpecifierSet(" , ").str(), "");
  // Equal clauses count once, the first one written is kept.
  SpecifierSet dup(">=1.0,>=1.0.0,==2,== 2");
  // Clauses are compared by version and not by spelling: ">=1.0.0" equals ">=1.0", so four written
  // clauses leave two.
  EXPECT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup.str(), "==2,>=1.0");
}

TEST(SpecifierSet, InvalidClauseNamesIt) {
  // The message quotes the trimmed clause alone, not the whole list.
  EXPECT_EQ(message_of<InvalidSpecifier>([] { SpecifierSet(">=1.0, foo ,<2"); }),
            "Invalid specifier: 'foo'");
}

TEST(SpecifierSet, Contains) {
  EXPECT_TRUE(SpecifierSet(">=1.0,<2").contains("1.5"));
  EXPECT_FALSE(SpecifierSet(">=1.0,<2").contains("2.0"));
  // 1.5a1 lies inside the range but is refused, since neither clause names a pre-release.
  EXPECT_FALSE(SpecifierSet(">=1.0,<2").contains("1.5a1"));
  EXPECT_TRUE(SpecifierSet(">=1.0,<2").contains("1.5a1", true));
  // One clause with a pre-release bound, here 1.0a1, opens the whole set to them.
  EXPECT_TRUE(SpecifierSet(">=1.0a1,<2").contains("1.5a1"));
  EXPECT_TRUE(SpecifierSet("").contains("1.0"));
  // With no clause left to refuse anything, the pre-release default still applies.
  EXPECT_FALSE(SpecifierSet("").contains("1.0a1"));
}

}  // namespace
