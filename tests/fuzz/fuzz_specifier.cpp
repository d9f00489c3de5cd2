// Specifier sets parse or raise InvalidSpecifier; the text form of a set parses back to the
// same text form; contains answers or raises InvalidVersion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packaging/errors.hpp"
#include "packaging/specifiers.hpp"

using namespace dorvy::packaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string_view spec_text = input.substr(0, split);
  std::string_view version_text =
      split == std::string_view::npos ? std::string_view("1.0") : input.substr(split + 1);
  try {
    SpecifierSet set(spec_text);
    std::string text = set.str();
    if (SpecifierSet(text).str() != text) __builtin_trap();
    for (const Specifier& spec : set) {
      if (Specifier(spec.str()).str() != spec.str()) __builtin_trap();
    }
    auto version = Version::try_parse(version_text);
    if (!version) return 0;
    for (std::optional<bool> pre : {std::optional<bool>(), std::optional<bool>(true)}) {
      try {
        (void)set.contains(*version, pre);
      } catch (const InvalidVersion&) {
      }
    }
  } catch (const InvalidSpecifier&) {
  }
  return 0;
}
