// PEP 508 environment markers: parsing, the normal text form and evaluation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/specifiers.hpp"

namespace dorvy::packaging {

// Marker variable name -> value.
using Environment = std::map<std::string, std::string, std::less<>>;

namespace detail {
class Tokenizer;

struct MarkerVar {
  bool is_variable = false;
  std::string value;  // the variable's name, or the string's value
};
struct MarkerItem {
  MarkerVar lhs;
  std::string op;  // "==", "in", "not in", ...
  MarkerVar rhs;
  enum class Kind : uint8_t {
    kIn,
    kNotIn,
    kEqual,
    kNotEqual,
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual,
    kOther
  };
  Kind kind = Kind::kOther;  // the operator, for evaluation
  // With a variable on the left the right-hand text is fixed, so whether it forms a version
  // clause with the operator is decided once, at parse time.
  std::optional<Specifier> spec;
};
struct MarkerList;
struct MarkerAtom {
  MarkerItem item;
  std::vector<MarkerList> group;  // one entry for a parenthesised marker, else empty
};
struct MarkerList {
  std::vector<MarkerAtom> atoms;
  std::vector<bool> is_or;  // between atoms[i] and atoms[i + 1]
};

// marker = marker_atom (BOOLOP marker_atom)*, read from the tokenizer's position.
MarkerList parse_marker(Tokenizer& tokenizer);
void normalize_extra_values(MarkerList& list);
}  // namespace detail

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
  bool evaluate(const Environment& environment) const;

  friend bool operator==(const Marker& a, const Marker& b) { return a.str() == b.str(); }

  // For Requirement, which parses its marker as part of its own grammar.
  explicit Marker(detail::MarkerList list);

 private:
  std::shared_ptr<const detail::MarkerList> list_;
  std::string text_;
};

}  // namespace dorvy::packaging
