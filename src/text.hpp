// Small text helpers shared across dorvy (the standards library keeps its own, to stand alone).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dorvy {

// The items, each as `text` shows it, with `separator` between them.
template <typename Items, typename Text = std::identity>
std::string join(const Items& items, std::string_view separator, Text text = {}) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    out += std::invoke(text, item);
    first = false;
  }
  return out;
}

}  // namespace dorvy
