// The steps of requirement coverage, visible to its unit tests only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packaging/markers.hpp"
#include "packaging/specifiers.hpp"

namespace dorvy::config::detail {

// Whether the actual marker holds wherever the expected one does, tried in three test
// environments; an environment where either marker cannot be evaluated is skipped.
bool _marker_covers(const std::optional<packaging::Marker>& exp_marker,
                    const std::optional<packaging::Marker>& act_marker,
                    const std::string& requires_python);

// Linux, darwin and win32 environments at the ">=" version of `requires_python` (or the whole
// text when it has none).
std::vector<packaging::MarkerEnvironment> _generate_marker_environments(
    const std::string& requires_python);

// Whether the actual clauses pin or bound the version at least as high as the expected ones.
bool _specifier_covers(const packaging::SpecifierSet& exp_spec,
                       const packaging::SpecifierSet& act_spec);

// The version of the first ">=" or "==" clause.
std::optional<std::string> _get_min_version(const packaging::SpecifierSet& spec);

}  // namespace dorvy::config::detail
