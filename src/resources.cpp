/*
 * Finds a template by exact name in a linear scan, the first match winning; an unknown name
 * raises.
 */
#include "resources.hpp"

#include <string>

#include "errors.hpp"

namespace dorvy {

std::string_view read_template(std::string_view name) {
  for (const auto& resource : resources()) {
    if (resource.name == name) return resource.text;
  }
  throw FileNotFoundError("template resource not found: " + std::string(name));
}

}  // namespace dorvy
