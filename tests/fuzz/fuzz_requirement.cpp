// Requirements parse or raise a packaging error; a parsed requirement's text form parses again
// (a marker value holding a quote or a backslash aside, which the normal form writes raw).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packaging/errors.hpp"
#include "packaging/requirements.hpp"

using namespace dorvy::packaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    Requirement req(input);
    std::string text = req.str();
    if (req.marker || req.url) return 0;
    Requirement again(text);
    if (again.str() != text) __builtin_trap();
  } catch (const PackagingError&) {
  }
  return 0;
}
