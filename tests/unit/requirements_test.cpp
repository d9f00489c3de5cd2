/*
 * Checks which expected requirements are not met by a list of actual ones. Both lists are parsed
 * and matched by canonical name, and an expected entry is dropped from the result once one actual
 * entry covers its extras, version clauses and marker. The helpers from the detail namespace are
 * then tested directly: versions are judged by a minimum taken from each set, markers by
 * evaluating both sides in three platform environments derived from requires-python. That text is
 * read only when markers have to be evaluated, which several tests rely on by passing "bogus".
 */
#include "config/requirements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/requirements_detail.hpp"
#include "packaging/errors.hpp"
#include "test_support.hpp"

namespace {

using dorvy::config::requirements_not_satisfied_by;
using dorvy::config::detail::_generate_marker_environments;
using dorvy::config::detail::_get_min_version;
using dorvy::config::detail::_marker_covers;
using dorvy::config::detail::_specifier_covers;
using dorvy::packaging::InvalidRequirement;
using dorvy::packaging::InvalidSpecifier;
using dorvy::packaging::InvalidVersion;
using dorvy::packaging::Marker;
using dorvy::packaging::SpecifierSet;
using dorvy::testing::message_of;
using List = std::vector<std::string>;

// The default for py suits tests in which the Python version plays no part.
List uncovered(const List& expected, const List& actual, const std::string& py = ">=3.11") {
  return requirements_not_satisfied_by(expected, actual, py);
}

struct CoverCase {
  std::string expected;
  std::string actual;
  bool covered;
};

// Versions are judged by their minimum: "foo==1.5" covers "foo>=1.0" because 1.5 is not below 1.0,
// while "foo>=0.9" does not. Two "==" pins are compared as text, so 2.0.0 does not cover 2.0.
// Expected clauses that give no minimum, such as "~=2.0" or "<3", are covered by any version. The
// actual extras must include the expected ones and may have more. A marker false in all three
// environments, such as python_version < '3', asks for nothing.
TEST(RequirementCoverage, SingleRequirementCases) {
  const std::vector<CoverCase> cases = {
      {"pytest", "pytest>=7", true},
      {"pytest", "pytest==8.0", true},
      {"pytest", "pytest[cov]", true},
      {"pytest", "pytest; sys_platform == 'linux'", false},
      {"pytest", "pytest; python_version >= '3.8'", true},
      {"foo>=1.0", "foo>=1.0,<2", true},
      {"foo>=1.0", "foo==1.5", true},
      {"foo>=1.0", "foo", false},
      {"foo>=1.0", "foo>=0.9", false},
      {"foo>=1.0", "foo>=1.0.0", true},
      {"foo==2.0", "foo==2.0", true},
      {"foo==2.0", "foo>=2.0", true},
      {"foo==2.0", "foo>=2.1", true},
      {"foo==2.0", "foo>=1.9", false},
      {"foo==2.0", "foo==2.0.0", false},
      {"foo==2.0", "foo", false},
      {"foo~=2.0", "foo", true},
      {"foo<3", "foo>=0.1,<2", true},
      {"foo[a]", "foo", false},
      {"foo[a]", "foo[a,b]", true},
      {"Foo_Bar>=1", "foo-bar>=1", true},
      {"foo; sys_platform == 'win32'", "foo; platform_system == 'Windows'", false},
      {"foo; sys_platform == 'win32'", "foo; platform_system == 'Win32'", true},
      {"foo; sys_platform == 'win32'", "foo; sys_platform == 'win32'", true},
      {"foo; python_version < '3'", "foo; os_name == 'nt'", true},
      // Markers that cannot be evaluated (absent variables) skip their environment.
      {"foo; platform_machine == 'x86_64'", "foo; os_name == 'nt'", true},
      {"foo; sys_platform == 'linux'", "foo; platform_machine == 'x86_64'", true},
  };
  for (const auto& c : cases) {
    // One requirement on each side, so an empty result means covered.
    List result = uncovered({c.expected}, {c.actual});
    EXPECT_EQ(result.empty(), c.covered) << c.expected << " by " << c.actual;
  }
}

TEST(RequirementCoverage, GroupsAndOrder) {
  EXPECT_EQ(uncovered({}, {"foo"}), List{});
  // The actual list is parsed even when nothing is expected, so a bad entry there still raises.
  EXPECT_THROW(uncovered({}, {"foo bar"}), InvalidRequirement);
  // Results are grouped by name in order of first appearance: "b>=2" moves up behind "b", ahead of
  // "a".
  EXPECT_EQ(uncovered({"b", "a", "b>=2"}, {}), (List{"b", "b>=2", "a"}));
  // Text forms of the parsed requirements, duplicates kept.
  EXPECT_EQ(uncovered({"Foo [y,x] (>=1)", "Foo [y,x] (>=1)"}, {"bar"}),
            (List{"Foo[x,y]>=1", "Foo[x,y]>=1"}));
  // One actual requirement covers several expected ones; nothing is used up.
  EXPECT_EQ(uncovered({"foo>=1", "foo>=2", "foo>=4"}, {"foo>=3"}), List{"foo>=4"});
  // The first actual requirement that covers wins; later ones are not needed.
  EXPECT_EQ(uncovered({"foo[a]>=2"}, {"foo>=3", "foo[a]>=1", "foo[a]>=2"}), List{});
  // A name without actual group is uncovered whatever its marker.
  EXPECT_EQ(uncovered({"foo; python_version < '2'"}, {"bar"}), List{"foo; python_version < \"2\""});
}

TEST(RequirementCoverage, ErrorsPropagate) {
  // All expected strings are parsed first, so the bad expected one is reported.
  EXPECT_NE(message_of<InvalidRequirement>([] {
              uncovered({"ok", "bad bad"}, {"worse worse"});
            }).find("bad bad"),
            std::string::npos);
  // A wildcard meeting a version comparison.
  EXPECT_THROW(uncovered({"foo==1.*"}, {"foo>=1"}), InvalidVersion);
  // The "==" clause supplies "1.*" as the minimum, which cannot be read as a version, so this
  // raises instead of reporting the requirement as uncovered.
  EXPECT_THROW(uncovered({"foo>=1"}, {"foo==1.*"}), InvalidVersion);
  // Two pins compare as text, wildcards included.
  EXPECT_EQ(uncovered({"foo==1.*"}, {"foo==1.*"}), List{});
  // An invalid requires-python matters only once markers have to be evaluated.
  EXPECT_THROW(uncovered({"foo; os_name == 'nt'"}, {"foo; os_name == 'posix'"}, "bogus"),
               InvalidSpecifier);
  // The markers differ only in spacing and are equal once parsed, so no environment is built and
  // "bogus" goes unread.
  EXPECT_EQ(uncovered({"foo; os_name == 'nt'"}, {"foo; os_name=='nt'"}, "bogus"), List{});
  // An actual requirement without a marker applies everywhere, which again needs no evaluation.
  EXPECT_EQ(uncovered({"foo; os_name == 'nt'"}, {"foo"}, "bogus"), List{});
}

TEST(RequirementCoverage, MarkerEnvironments) {
  auto envs = _generate_marker_environments(">=3.11");
  // Stops the test on a wrong size, since the loop below indexes all three.
  ASSERT_EQ(envs.size(), 3u);
  const char* platforms[] = {"linux", "darwin", "win32"};
  const char* systems[] = {"Linux", "Darwin", "Win32"};
  for (size_t i = 0; i < 3; ++i) {
    // Only four variables are set. Markers on others, such as os_name or platform_machine, cannot
    // be evaluated in these environments.
    EXPECT_EQ(envs[i].size(), 4u);
    EXPECT_EQ(envs[i].at("python_version"), "3.11");
    EXPECT_EQ(envs[i].at("python_full_version"), "3.11.0");
    EXPECT_EQ(envs[i].at("sys_platform"), platforms[i]);
    EXPECT_EQ(envs[i].at("platform_system"), systems[i]);
  }
  // The full version is the minimum with ".0" appended, whatever its length, so 3.11.2 becomes
  // 3.11.2.0.
  EXPECT_EQ(_generate_marker_environments(">=3.11.2")[0].at("python_full_version"), "3.11.2.0");
  // The ">=" clause is found wherever it stands in the list.
  EXPECT_EQ(_generate_marker_environments("<4, >=3.9")[0].at("python_version"), "3.9");
  // Only ">=" counts; without one the whole text is used.
  EXPECT_EQ(_generate_marker_environments("==3.10")[1].at("python_version"), "==3.10");
  EXPECT_EQ(_generate_marker_environments("")[2].at("python_full_version"), ".0");
  // A version without an operator is no valid clause, so it raises before the fallback to the
  // whole text can apply.
  EXPECT_THROW(_generate_marker_environments("3.11"), InvalidSpecifier);
}

// An environment counts against coverage only where the expected marker holds and the actual one
// does not; a missing expected marker holds everywhere.
TEST(RequirementCoverage, MarkerCovers) {
  std::optional<Marker> none;
  EXPECT_TRUE(_marker_covers(none, none, "bogus"));
  EXPECT_TRUE(_marker_covers(Marker("os_name == 'nt'"), none, "bogus"));
  // Nothing is asked for on linux alone: the actual marker fails on darwin and win32, and one such
  // environment is enough.
  EXPECT_FALSE(_marker_covers(none, Marker("sys_platform == 'linux'"), ">=3.8"));
  // False in every environment: covered by anything.
  EXPECT_TRUE(
      _marker_covers(Marker("sys_platform == 'aix'"), Marker("sys_platform == 'linux'"), ">=3.8"));
  // The test version decides version markers.
  EXPECT_TRUE(_marker_covers(none, Marker("python_version >= '3.11'"), ">=3.11"));
  // The test version is the minimum itself, so 3.11 is what gets compared with 3.12, although
  // ">=3.11" would allow newer ones.
  EXPECT_FALSE(_marker_covers(none, Marker("python_version >= '3.12'"), ">=3.11"));
  // Without ">=", python_version is no version and comparisons with it fail: all skipped.
  EXPECT_TRUE(_marker_covers(none, Marker("python_version >= '3.12'"), "<4"));
}

TEST(RequirementCoverage, SpecifierCoversAndMinVersion) {
  // The minimum comes from a ">=" or "==" clause wherever it stands; "~=" does not supply one, as
  // the third check shows.
  EXPECT_EQ(_get_min_version(SpecifierSet("<2,>=1.0")), "1.0");
  EXPECT_EQ(_get_min_version(SpecifierSet("<2,==1.5")), "1.5");
  EXPECT_EQ(_get_min_version(SpecifierSet("<2,~=1.0")), std::nullopt);
  EXPECT_EQ(_get_min_version(SpecifierSet("")), std::nullopt);
  EXPECT_TRUE(_specifier_covers(SpecifierSet(""), SpecifierSet("")));
  // The expected clauses give no minimum, so even an unrestricted actual set covers them.
  EXPECT_TRUE(_specifier_covers(SpecifierSet("<5,!=3"), SpecifierSet("")));
  // The actual set has only an upper bound and therefore no minimum to hold against 1.
  EXPECT_FALSE(_specifier_covers(SpecifierSet(">=1"), SpecifierSet("<5")));
  // 1.0 sorts after 1.0rc1, so it meets that minimum; the reverse below does not.
  EXPECT_TRUE(_specifier_covers(SpecifierSet(">=1.0rc1"), SpecifierSet(">=1.0")));
  EXPECT_FALSE(_specifier_covers(SpecifierSet(">=1.0"), SpecifierSet(">=1.0rc1")));
}

}  // namespace
