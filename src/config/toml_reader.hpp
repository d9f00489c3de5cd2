// The TOML 1.0 reader behind ProjectConfig: bytes in, a Value in document order out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/value.hpp"

namespace dorvy::config {

// How deep keys, arrays and inline tables may nest. Each part of a dotted key or header is a
// level, and so is each array around a value; no real pyproject.toml comes near it, and the
// values handed out are walked recursively.
inline constexpr std::size_t kMaxTomlNesting = 256;

// The root table of the document in `data`. On any fault throws TomlError
// "<source>:<line>:<column>: <what is wrong>".
Value read_toml(std::string_view data, const std::string& source);

}  // namespace dorvy::config
