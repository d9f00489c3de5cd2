// Project-name normalisation.
#pragma once

#include <string>
#include <string_view>

namespace dorvy::packaging {

// Runs of "-", "_" and "." become one "-", and the name is lower-cased.
std::string canonicalize_name(std::string_view name);

}  // namespace dorvy::packaging
