// Whether the requirements a project declares cover those its template expects.
#pragma once

#include <string>
#include <vector>

namespace dorvy::config {

// The text forms of the expected requirements that nothing in `actual` covers, grouped by
// normalised name. Errors of the packaging library (invalid requirement, specifier, version)
// propagate.
std::vector<std::string> requirements_not_satisfied_by(const std::vector<std::string>& expected,
                                                       const std::vector<std::string>& actual,
                                                       const std::string& requires_python);

}  // namespace dorvy::config
