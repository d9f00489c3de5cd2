/*
 * Finds the expected requirements that no single actual requirement covers. Both lists are parsed
 * and grouped by normalised package name, and each expected entry is then tried against the actual
 * entries of the same name until one passes the marker, extras and version tests together. The
 * version test compares pins and lower bounds only, and the marker test samples a few platforms,
 * so both are approximations rather than proofs.
 */
#include "config/requirements.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "config/requirements_detail.hpp"
#include "packaging/errors.hpp"
#include "packaging/names.hpp"
#include "packaging/requirements.hpp"
#include "packaging/version.hpp"

namespace dorvy::config {

using packaging::Marker;
using packaging::MarkerEnvironment;
using packaging::Requirement;
using packaging::SpecifierSet;
using packaging::Version;

namespace detail {

namespace {

// The version of the first clause whose operator is one of `ops`.
std::optional<std::string> first_version_of(const SpecifierSet& spec,
                                            std::initializer_list<std::string_view> ops) {
  // First means first in the set's own iteration order; the order of `ops` has no influence.
  for (const packaging::Specifier& s : spec)
    if (std::find(ops.begin(), ops.end(), s.op()) != ops.end()) return s.version();
  return std::nullopt;
}

}  // namespace

// A pin counts as a lower bound too: ==2.1 gives 2.1, while <3 alone gives nullopt.
std::optional<std::string> _get_min_version(const SpecifierSet& spec) {
  return first_version_of(spec, {">=", "=="});
}

bool _specifier_covers(const SpecifierSet& exp_spec, const SpecifierSet& act_spec) {
  std::optional<std::string> exp_exact = first_version_of(exp_spec, {"=="});
  std::optional<std::string> act_exact = first_version_of(act_spec, {"=="});
  if (exp_exact) {
    // Two pins agree only when written alike: 2.0 and 2.0.0 are different texts.
    if (act_exact) return *exp_exact == *act_exact;
    std::optional<std::string> act_min = _get_min_version(act_spec);
    if (!act_min) return false;
    return Version(*act_min) >= Version(*exp_exact);
  }
  std::optional<std::string> exp_min = _get_min_version(exp_spec);
  std::optional<std::string> act_min = _get_min_version(act_spec);
  // Must precede the test of act_min: when nothing is expected of the lower bound, an actual
  // specifier without one covers it as well.
  if (!exp_min) return true;
  if (!act_min) return false;
  // Compares as versions, not as text, so 2.10 is above 2.9. Expected >=2.0 is covered by >=2.1
  // but not by >=1.5.
  return Version(*act_min) >= Version(*exp_min);
}

std::vector<MarkerEnvironment> _generate_marker_environments(const std::string& requires_python) {
  SpecifierSet spec(requires_python);
  // With >=3.11 this is 3.11, and the full version below becomes 3.11.0.
  std::string version = first_version_of(spec, {">="}).value_or(requires_python);
  std::vector<MarkerEnvironment> environments;
  for (std::string platform : {"linux", "darwin", "win32"}) {
    MarkerEnvironment env;
    env["python_version"] = version;
    env["python_full_version"] = version + ".0";
    env["sys_platform"] = platform;
    // Changes the loop's own copy in place, linux to Linux, so sys_platform has to be stored
    // before this line.
    platform[0] = static_cast<char>(platform[0] - 'a' + 'A');
    env["platform_system"] = platform;
    environments.push_back(std::move(env));
  }
  return environments;
}

bool _marker_covers(const std::optional<Marker>& exp_marker,
                    const std::optional<Marker>& act_marker, const std::string& requires_python) {
  // Settles equal markers, two absent ones included, without evaluating anything.
  if (exp_marker == act_marker) return true;
  // An actual requirement without a marker applies everywhere, whatever the expected one says.
  if (!act_marker) return true;
  for (const MarkerEnvironment& env : _generate_marker_environments(requires_python)) {
    bool expected, actual;
    // A marker that cannot be evaluated in an environment says nothing about it.
    try {
      expected = !exp_marker || exp_marker->evaluate(env);
      actual = act_marker->evaluate(env);
    } catch (const packaging::PackagingError&) {
      // An environment skipped here cannot refute coverage; if all of them are skipped, the answer
      // is true.
      continue;
    }
    // One counterexample is enough. With no expected marker and an actual one of sys_platform ==
    // "linux", the darwin environment decides against coverage.
    if (expected && !actual) return false;
  }
  return true;
}

}  // namespace detail

std::vector<std::string> requirements_not_satisfied_by(const std::vector<std::string>& expected,
                                                       const std::vector<std::string>& actual,
                                                       const std::string& requires_python) {
  std::vector<Requirement> parsed_expected, parsed_actual;
  for (const std::string& text : expected) parsed_expected.emplace_back(text);
  for (const std::string& text : actual) parsed_actual.emplace_back(text);

  // Groups by normalised name, in order of first appearance.
  using Groups = std::vector<std::pair<std::string, std::vector<const Requirement*>>>;
  // The groups hold pointers into the vector passed in, so both parsed vectors must be complete
  // before this runs and must not change afterwards.
  auto group = [](const std::vector<Requirement>& requirements) {
    Groups groups;
    for (const Requirement& req : requirements) {
      // Spellings such as My_Pkg and my-pkg normalise to the same name and share a group.
      std::string name = packaging::canonicalize_name(req.name);
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == groups.end()) {
        groups.emplace_back(std::move(name), std::vector<const Requirement*>{});
        // The emplace_back may have moved the elements and invalidated `it`, so it is set anew to
        // the added group.
        it = groups.end() - 1;
      }
      it->second.push_back(&req);
    }
    return groups;
  };
  Groups expected_groups = group(parsed_expected);
  Groups actual_groups = group(parsed_actual);

  // Filled group by group, so entries of one name stand together: expected a, b, a is reported as
  // a, a, b if none is covered.
  std::vector<std::string> result;
  for (const auto& expected_group : expected_groups) {
    // Named, not bound: clang 14 cannot capture a structured binding in a lambda.
    const std::string& name = expected_group.first;
    const auto& exp_group = expected_group.second;
    auto act = std::find_if(actual_groups.begin(), actual_groups.end(),
                            [&](const auto& entry) { return entry.first == name; });
    for (const Requirement* exp : exp_group) {
      bool covered = false;
      if (act != actual_groups.end()) {
        for (const Requirement* candidate : act->second) {
          if (!detail::_marker_covers(exp->marker, candidate->marker, requires_python)) continue;
          // std::includes needs both ranges sorted. The candidate may offer more extras than
          // expected: a[x,y] covers a[x], but not the reverse.
          if (!std::includes(candidate->extras.begin(), candidate->extras.end(),
                             exp->extras.begin(), exp->extras.end()))
            continue;
          if (!detail::_specifier_covers(exp->specifier, candidate->specifier)) continue;
          covered = true;
          break;
        }
      }
      // Also reached when no actual requirement has this name. The text comes from the parsed
      // requirement, so its spelling may differ from the input.
      if (!covered) result.push_back(exp->str());
    }
  }
  return result;
}

}  // namespace dorvy::config
