// Values fixed when dorvy is built (CMake cache variables).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorvy {

// The version the build records, or "dev" when it records none.
std::string_view package_version();

extern const std::string_view BUILD_IMAGE_REGISTRY;
extern const std::string_view EMULATOR_IMAGE;
extern const std::string_view TEST_GIT_EMAIL;

// The directory that holds dorvy's installation: the parent of the running executable's
// directory (/usr/local for /usr/local/bin/dorvy). Found once, as the program starts; raises
// OSError when the executable cannot be found.
const std::string& MODULE_PATH();

// Where the program started as `argv0` is, for when /proc cannot say: a name holding a slash
// is taken against `start_directory`, a bare name is looked up on `search_path` (an empty
// entry being the start directory) like the shell does. Links are resolved; no value when
// there is no such executable file.
std::optional<std::filesystem::path> locate_program(std::string_view argv0,
                                                    const std::filesystem::path& start_directory,
                                                    std::string_view search_path);

}  // namespace dorvy
