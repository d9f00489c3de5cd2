/*
 * Expands a template in one left-to-right pass, copying plain characters and looking up fields by
 * their exact name. Inserted values are not scanned again, so braces inside them stay as they are.
 * The first fault ends the pass with an error that gives its line.
 */
#include "config/template.hpp"

#include <algorithm>

#include "errors.hpp"

namespace dorvy::config {

namespace {

std::string where(std::string_view text, size_t offset) {
  auto line =
      1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  return "line " + std::to_string(line) + " of the template";
}

}  // namespace

std::string fill_template(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw ValueError("Single '}' encountered in " + where(text, i));
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // Stopping at either brace catches an unclosed field early: in "{a{b}" the search ends at the
    // second '{' and the first one is reported.
    size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || text[close] == '{') {
      throw ValueError("Single '{' encountered in " + where(text, i));
    }
    std::string field(text.substr(i + 1, close - i - 1));
    auto value = values.find(field);
    if (value == values.end()) {
      throw KeyError(field, "unknown template field '{" + field + "}' in " + where(text, i));
    }
    out += value->second;
    // The loop's increment then steps over the closing brace.
    i = close;
  }
  return out;
}

}  // namespace dorvy::config
