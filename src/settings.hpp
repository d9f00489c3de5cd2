// Values fixed when dorvy is built (CMake cache variables).
#pragma once

#include <string_view>

namespace dorvy {

// The version the build records, or "dev" when it records none.
std::string_view package_version();

extern const std::string_view BUILD_IMAGE_REGISTRY;
extern const std::string_view EMULATOR_IMAGE;
extern const std::string_view TEST_GIT_EMAIL;

}  // namespace dorvy
