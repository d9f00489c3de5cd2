// Character tests and small text helpers of the standards library. The grammars are ASCII
// (PEP 440 and PEP 508 lower-case only A to Z), so none of these depends on the locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace dorvy::packaging::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
// The value of a hexadecimal digit, -1 for any other character.
inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}
inline bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c); });
}

// The items with `separator` between them.
template <typename Items>
std::string join(const Items& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    out += item;
    first = false;
  }
  return out;
}

// Length of the whitespace character (as Python's str.isspace sees it) at `pos`, 0 if none.
size_t space_at(std::string_view s, size_t pos);
// `s` without the whitespace (as space_at sees it) at either end.
std::string_view strip(std::string_view s);

}  // namespace dorvy::packaging::detail
