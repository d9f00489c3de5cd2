// Any input either is a version or raises InvalidVersion; a version's normal form parses back
// to an equal version with the same normal form, and the order is a total order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packaging/errors.hpp"
#include "packaging/version.hpp"

using dorvy::packaging::Version;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string_view first = input.substr(0, split);
  auto a = Version::try_parse(input);
  if (a) {
    Version again(a->str());
    if (again != *a || again.str() != a->str()) __builtin_trap();
    if (a->compare(*a) != 0) __builtin_trap();
    (void)a->public_version();
    (void)a->release();
  } else {
    try {
      Version v(input);
      __builtin_trap();  // try_parse and parse disagree
    } catch (const dorvy::packaging::InvalidVersion&) {
    }
  }
  if (split != std::string_view::npos) {
    auto x = Version::try_parse(first);
    auto y = Version::try_parse(input.substr(split + 1));
    if (x && y && x->compare(*y) != -y->compare(*x)) __builtin_trap();
  }
  return 0;
}
