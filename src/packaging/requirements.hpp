// PEP 508 dependency specifiers ("requirements").
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "packaging/markers.hpp"
#include "packaging/specifiers.hpp"

namespace dorvy::packaging {

class Requirement {
 public:
  // Raises InvalidRequirement with the source and a caret under the position of the fault
  // (InvalidSpecifier for a clause that the grammar admits but the specifier does not).
  explicit Requirement(std::string_view text);

  std::string name;
  std::set<std::string> extras;
  SpecifierSet specifier;
  std::optional<std::string> url;
  std::optional<Marker> marker;

  // Name, sorted extras in brackets, the specifier set, "@ " and the URL, "; " and the marker.
  std::string str() const;
};

}  // namespace dorvy::packaging
