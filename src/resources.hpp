// Template texts built into the binary from templates/*.tpl.
#pragma once

#include <string_view>
#include <vector>

namespace dorvy {

struct Resource {
  std::string_view name;
  std::string_view text;
};

const std::vector<Resource>& resources();

// The text of the template `name` (such as "pyproject.toml.tpl"); FileNotFoundError if none.
std::string_view read_template(std::string_view name);

}  // namespace dorvy
