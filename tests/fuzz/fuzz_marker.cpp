// Markers parse or raise InvalidMarker; evaluation answers or raises a packaging error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packaging/errors.hpp"
#include "packaging/markers.hpp"

using namespace dorvy::packaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Built on the first call and kept for the whole run, and const so that one input cannot change
  // what the next is evaluated against.
  static const MarkerEnvironment env = {{"python_version", "3.11"},
                                        {"python_full_version", "3.11.2"},
                                        {"os_name", "posix"},
                                        {"sys_platform", "linux"},
                                        {"platform_system", "Linux"},
                                        {"platform_release", "6.1.0"},
                                        {"platform_version", "#1 SMP"},
                                        {"platform_machine", "x86_64"},
                                        {"implementation_name", "cpython"},
                                        {"implementation_version", "3.11.2"},
                                        {"platform_python_implementation", "CPython"},
                                        {"extra", "test"}};
  // Parsing, the text form and the self-comparison may raise InvalidMarker alone; another
  // exception leaves the function uncaught and ends the run as a finding.
  try {
    Marker marker(input);
    (void)marker.str();
    if (!(marker == marker)) __builtin_trap();
    // Evaluation has its own try block because a PackagingError of whatever kind is an accepted
    // answer here, a wider set than the outer block takes.
    try {
      (void)marker.evaluate(env);
    } catch (const PackagingError&) {
    }
  } catch (const InvalidMarker&) {
  }
  return 0;
}
