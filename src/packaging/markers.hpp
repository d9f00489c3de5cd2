// PEP 508 environment markers: parsing, the normal text form and evaluation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace dorvy::packaging {

// Marker variable name -> value.
using MarkerEnvironment = std::map<std::string, std::string, std::less<>>;

namespace detail {
struct MarkerList;
}
class Requirement;

class Marker {
 public:
  // Raises InvalidMarker with the source and a caret under the position of the fault.
  explicit Marker(std::string_view text);

  // The normal form: double quotes, single blanks, the written grouping kept.
  std::string str() const;

  // An `extra` absent from the environment is the empty text; any other absent variable is
  // an UndefinedEnvironmentName. A version operator whose right-hand side forms a valid clause
  // compares as PEP 440 versions (pre-releases admitted, InvalidVersion for a left-hand side
  // that is no version); otherwise as strings; an operator that fits neither is an
  // UndefinedComparison.
  bool evaluate(const MarkerEnvironment& environment) const;

  friend bool operator==(const Marker& a, const Marker& b) { return a.str() == b.str(); }

 private:
  // Requirement parses its marker as part of its own grammar.
  friend class Requirement;
  explicit Marker(detail::MarkerList list);

  std::shared_ptr<const detail::MarkerList> list_;
  std::string text_;
};

}  // namespace dorvy::packaging
