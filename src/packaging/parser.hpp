// What the marker and requirement grammars share inside the standards library: the scanners
// that read a version or a specifier clause in place, the marker syntax tree, and the grammar
// helpers. Nothing outside src/packaging includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/specifiers.hpp"
#include "packaging/tokenizer.hpp"
#include "packaging/version.hpp"

namespace dorvy::packaging::detail {

struct VersionScanOptions {
  bool allow_local = true;
  bool allow_wildcard = false;  // ".*" directly after the release
  int min_release = 1;
};
struct VersionScan {
  size_t end = 0;
  bool matched = false;
  bool wildcard = false;
  std::optional<Version> version;  // when matched; a wildcard's is its release
};
// Scans the version grammar at `pos`; the scanner behind Version and Specifier.
VersionScan scan_version(std::string_view text, size_t pos, const VersionScanOptions& options);

// Length of the longest clause at `pos` as the requirement grammar reads it (no blanks before
// the operator, nothing required after it), or 0 when there is none.
size_t scan_specifier(std::string_view text, size_t pos);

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

// marker = marker_atom (BOOLOP marker_atom)*, read from the tokenizer's position; `depth` is
// how many parentheses enclose it, which bounds the recursion.
MarkerList parse_marker(Tokenizer& tokenizer, int depth = 0);

// The name a syntax error gives a closing token.
constexpr std::string_view closing_name(Token close) {
  return close == Token::kRightBracket ? "RIGHT_BRACKET" : "RIGHT_PARENTHESIS";
}

// A part of the grammar that may stand between `open` and `close` (brackets or parentheses):
// reads `open` when it is there, then whatever `body` reads, then the `close` that an `open`
// asks for. A missing `close` is a syntax error marked from the `open` to where it was due.
template <typename Body>
void enclosed(Tokenizer& t, Token open, Token close, Body body) {
  const size_t open_position = t.position();
  const bool opened = t.check(open);
  if (opened) t.consume(open);
  body();
  if (!opened) return;
  if (!t.check(close)) {
    t.raise_syntax_error("Expected closing " + std::string(closing_name(close)), open_position,
                         t.position());
  }
  t.consume(close);
}

}  // namespace dorvy::packaging::detail
