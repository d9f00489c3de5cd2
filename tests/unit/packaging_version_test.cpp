/*
 * Checks the parsing of version strings, their normal form, the access to their parts, and their
 * ordering and equality. The numeric parts are read back as strings, and several rows use values
 * beyond 64 bits, so arithmetic on built-in integers would not pass. One sorted list drives the
 * ordering test, in which versions are compared by position. Equality follows that order and not
 * the spelling, which is why it has its own table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packaging/errors.hpp"
#include "packaging/version.hpp"
#include "test_support.hpp"

namespace {

using dorvy::packaging::canonicalize_version;
using dorvy::packaging::InvalidVersion;
using dorvy::packaging::Version;
using dorvy::testing::message_of;

// Tags without a number get 0, alternative spellings map to one tag, and leading zeros are
// dropped. "1.0-1" is the short form of a post-release, so it becomes 1.0.post1. An epoch of 0 is
// left out of the text, while "2!" stays.
TEST(Version, NormalForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0", "1.0"},
      {"1.0.0-RC1", "1.0.0rc1"},
      {"1.0-1", "1.0.post1"},
      {"v1.0", "1.0"},
      {"V1.0", "1.0"},
      {"1.0+Ubuntu-1", "1.0+ubuntu.1"},
      {"  1.0  ", "1.0"},
      {"\t1.0\n", "1.0"},
      {"0!1.0", "1.0"},
      {"2!1.0", "2!1.0"},
      {"01.002.0003", "1.2.3"},
      {"1.0a", "1.0a0"},
      {"1.0alpha1", "1.0a1"},
      {"1.0.beta.2", "1.0b2"},
      {"1.0c3", "1.0rc3"},
      {"1.0pre4", "1.0rc4"},
      {"1.0-preview_5", "1.0rc5"},
      {"1.0_RC6", "1.0rc6"},
      {"1.0a.", "1.0a0"},
      {"1.0a-", "1.0a0"},
      {"1.0-a", "1.0a0"},
      {"1.0post", "1.0.post0"},
      {"1.0.rev2", "1.0.post2"},
      {"1.0-r3", "1.0.post3"},
      {"1.0_post_4", "1.0.post4"},
      {"1.0dev", "1.0.dev0"},
      {"1.0-dev-7", "1.0.dev7"},
      {"1.0a1.post2.dev3", "1.0a1.post2.dev3"},
      {"1.0+abc.01.XYZ", "1.0+abc.1.xyz"},
      {"1.0+0", "1.0+0"},
      {"1.0+007_a", "1.0+7.a"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.000000000000000000000000000001", "1.1"},
      {"1!2.3rc4.post5.dev6+seven.8", "1!2.3rc4.post5.dev6+seven.8"},
  };
  for (const auto& [text, normal] : cases) {
    EXPECT_EQ(Version(text).str(), normal) << text;
  }
}

// A separator may trail a tag, so "1.0a." is valid in the table above, but "1.0_" has no tag
// before it and fails. The message repeats the input untrimmed: a single blank stays visible
// between the quotes.
TEST(Version, InvalidTextsRaiseNamingTheText) {
  for (std::string text : {"",        " ",       "v",        "1.",    ".1",           "1..0",
                           "1.0+",    "1.0+.a",  "1.0+a.",   "1.0-",  "1.0.*",        "1.0 1",
                           "1.0_",    "1!",      "!1",       "1.0ab", "1.0.dev.post", "1.0+a+b",
                           "a1.0",    "1.0 dev", "1.0+a..b", "1,0",   "1.0\x01",      "1.0postx",
                           "\xc3\xa9"}) {
    EXPECT_EQ(message_of<InvalidVersion>([&] { Version{text}; }),
              "Invalid version: '" + text + "'");
  }
}

TEST(Version, Parts) {
  Version v("3!1.2.0rc4.post5.dev6+Local.007");
  EXPECT_EQ(v.epoch(), "3");
  // Trailing zeros stay in the release here; they are disregarded only when versions are compared.
  EXPECT_EQ(v.release(), (std::vector<std::string>{"1", "2", "0"}));
  EXPECT_EQ(v.pre(), (std::pair<std::string, std::string>{"rc", "4"}));
  EXPECT_EQ(v.post(), "5");
  EXPECT_EQ(v.dev(), "6");
  // Local parts are normalized one by one: "Local" is lower-cased and "007" loses its zeros.
  EXPECT_EQ(v.local(), "local.7");
  EXPECT_EQ(v.public_version(), "3!1.2.0rc4.post5.dev6");
  // The base drops the pre, post and dev parts as well as the local one, but keeps the epoch.
  EXPECT_EQ(v.base_version(), "3!1.2.0");
  EXPECT_TRUE(v.is_prerelease());
  EXPECT_TRUE(v.is_postrelease());
  EXPECT_TRUE(v.is_devrelease());

  Version plain("1.0");
  // The epoch has a default, unlike the optional parts below, which stay empty when not written.
  EXPECT_EQ(plain.epoch(), "0");
  EXPECT_FALSE(plain.pre());
  EXPECT_FALSE(plain.post());
  EXPECT_FALSE(plain.dev());
  EXPECT_FALSE(plain.local());
  EXPECT_FALSE(plain.is_prerelease());
  // A dev-release counts as a pre-release even without an a, b or rc part.
  EXPECT_TRUE(Version("1.0.dev0").is_prerelease());
  EXPECT_FALSE(Version("1.0.post1").is_prerelease());
}

// Every pair of this list is checked: each version sorts after all the ones before it.
const std::vector<std::string> kSorted = {
    "1.0.dev456",
    "1.0a1",
    "1.0a2.dev456",
    "1.0a12.dev456",
    "1.0a12",
    "1.0b1.dev456",
    "1.0b2",
    "1.0b2.post345.dev456",
    "1.0b2.post345",
    "1.0b2-346",
    "1.0c1.dev456",
    "1.0c1",
    "1.0rc2",
    "1.0c3",
    "1.0",
    "1.0+abc.5",
    "1.0+abc.7",
    "1.0+5",
    "1.0+5.abc",
    "1.0+5.1",
    "1.0.post456.dev34",
    "1.0.post456",
    "1.1.dev1",
    "1.1a1",
    "1.1",
    "1.1+ubuntu",
    "1.1.post1",
    "1.2",
    "1.2.0.0.1",
    "1.10",
    "2.0",
    "99999999999999999999",
    "100000000000000000000",
    "100000000000000000000.1",
    "1!0.1",
    "1!1.0",
    "2!0.0.dev0",
    "18446744073709551616!0",
};

// For one release the order is dev, a, b, rc, final, final with a local part, then post. Within
// local parts a number sorts after a word, so 1.0+abc.7 comes before 1.0+5, and a longer local
// part sorts after its own prefix. Comparing both directions and each version with itself also
// catches an asymmetric comparison.
TEST(Version, TotalOrder) {
  std::vector<Version> versions;
  // The versions keep the indexes of kSorted, so the source text can be printed on failure.
  for (const std::string& text : kSorted) versions.emplace_back(text);
  for (size_t i = 0; i < versions.size(); ++i) {
    for (size_t j = 0; j < versions.size(); ++j) {
      // compare() has to return exactly -1, 0 or 1 here, not just a value of the right sign.
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(versions[i].compare(versions[j]), expected) << kSorted[i] << " vs " << kSorted[j];
    }
  }
}

TEST(Version, EqualityByOrder) {
  const std::vector<std::pair<std::string, std::string>> equal = {
      {"1.0", "1.0.0.0"},
      {"1.0a", "1.0a0"},
      {"1.0-1", "1.0.post1"},
      {"v1", "1"},
      {"0!1", "1"},
      {"1.0+01", "1.0+1"},
      {"1.0+a-b", "1.0+A.B"},
      {"01", "1"},
      {"1.0.dev", "1.0-dev0"},
  };
  for (const auto& [a, b] : equal) EXPECT_EQ(Version(a), Version(b)) << a << " == " << b;
  EXPECT_NE(Version("1.0+1"), Version("1.0"));
  // Trailing zeros are insignificant in the release only; in a local part each piece counts.
  EXPECT_NE(Version("1.0+1.0"), Version("1.0+1"));
  // compare_public() leaves the local part out, so versions that are unequal above compare as 0
  // here.
  EXPECT_EQ(Version("1.0+1").compare_public(Version("1.0")), 0);
  // Only the epoch and the zero-padded release matter: 1.0.0 matches 1.0 although the other side
  // is an rc with a local part.
  EXPECT_TRUE(Version("1.0.0").same_base(Version("1.0rc1+x")));
  EXPECT_FALSE(Version("1!1.0").same_base(Version("1.0")));
}

TEST(Version, CanonicalizeVersion) {
  EXPECT_EQ(canonicalize_version("1.0.0"), "1");
  // Passing false keeps the trailing zeros that are stripped by default.
  EXPECT_EQ(canonicalize_version("1.0.0", false), "1.0.0");
  // At least one release number remains, so "0.0" does not become empty.
  EXPECT_EQ(canonicalize_version("0.0"), "0");
  // Whole zero components are stripped, not zero digits: 1.10.0 loses its last part but keeps the
  // 10.
  EXPECT_EQ(canonicalize_version("1.10.0rc1"), "1.10rc1");
  EXPECT_EQ(canonicalize_version("2!1.0+A"), "2!1+a");
  // Text that is no version is returned unchanged instead of raising.
  EXPECT_EQ(canonicalize_version("not a version"), "not a version");
}

}  // namespace
