#include "settings.hpp"

namespace dorvy {

std::string_view package_version() {
  constexpr std::string_view recorded = SETTING_VERSION;
  return recorded.empty() ? std::string_view("dev") : recorded;
}

const std::string_view BUILD_IMAGE_REGISTRY = SETTING_BUILD_IMAGE_REGISTRY;
const std::string_view EMULATOR_IMAGE = SETTING_EMULATOR_IMAGE;
const std::string_view TEST_GIT_EMAIL = SETTING_TEST_GIT_EMAIL;

}  // namespace dorvy
