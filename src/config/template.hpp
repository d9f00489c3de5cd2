// The substitution rule shared by config-diff and init: {field} is replaced by its value,
// {{ and }} stand for literal braces.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dorvy::config {

// KeyError for a field name not in `values`, ValueError for a lone brace.
std::string fill_template(std::string_view text, const std::map<std::string, std::string>& values);

}  // namespace dorvy::config
