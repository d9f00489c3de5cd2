/*
 * Reduces a project name to one comparable spelling in a single pass over its characters.
 */
#include "packaging/names.hpp"

#include "packaging/text.hpp"

namespace dorvy::packaging {

std::string canonicalize_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Remembers that a dash was written, so "Foo._Bar" gives "foo-bar".
  bool in_separator_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_separator_run) out += '-';
      in_separator_run = true;
      continue;
    }
    in_separator_run = false;
    out += detail::to_lower(c);
  }
  return out;
}

}  // namespace dorvy::packaging
