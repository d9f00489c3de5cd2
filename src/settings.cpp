/*
 * Turns build-time macros into string views and works out, once at startup, the directory dorvy is
 * installed in. The search reads /proc/self/exe and falls back to locate_program(). A failed
 * search is stored as text in module_path, and each call of MODULE_PATH() then raises it as an
 * OSError.
 */
#include "settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "errors.hpp"

namespace dorvy {

std::string_view package_version() {
  constexpr std::string_view recorded = SETTING_VERSION;
  return recorded.empty() ? std::string_view("dev") : recorded;
}

const std::string_view BUILD_IMAGE_REGISTRY = SETTING_BUILD_IMAGE_REGISTRY;
const std::string_view EMULATOR_IMAGE = SETTING_EMULATOR_IMAGE;
const std::string_view TEST_GIT_EMAIL = SETTING_TEST_GIT_EMAIL;

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> executable_file(const fs::path& candidate) {
  std::error_code error;
  // The file type is tested too because a directory can also pass X_OK, where it means search
  // permission.
  if (!fs::is_regular_file(candidate, error) || ::access(candidate.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  fs::path resolved = fs::canonical(candidate, error);
  if (error) return std::nullopt;
  return resolved;
}

struct ModulePath {
  std::string path;
  std::string error;  // set when the executable could not be found
};

// Runs before main, while the working directory and PATH are still those dorvy started with.
ModulePath find_module_path() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    // Without /proc (a container or chroot that does not mount it), argument zero tells.
    std::error_code ignored;
    const fs::path start = fs::current_path(ignored);
    const char* search_path = std::getenv("PATH");
    auto found =
        locate_program(program_invocation_name, start, search_path ? search_path : "/bin:/usr/bin");
    // The message carries the reason reading /proc/self/exe failed, as locate_program() gives
    // none.
    if (!found) return {"", "Cannot find dorvy's own executable: " + error.message()};
    executable = *found;
  }
  return {executable.parent_path().parent_path().string(), ""};
}

// An exception leaving this initializer would end the process before main could catch it, hence
// the error field.
const ModulePath module_path = find_module_path();

}  // namespace

const std::string& MODULE_PATH() {
  if (!module_path.error.empty()) throw OSError(module_path.error);
  return module_path.path;
}

std::optional<fs::path> locate_program(std::string_view argv0, const fs::path& start_directory,
                                       std::string_view search_path) {
  if (argv0.empty()) return std::nullopt;
  // An absolute argv0 replaces start_directory here, by the rule of path's operator/.
  if (argv0.find('/') != std::string_view::npos) return executable_file(start_directory / argv0);
  while (true) {
    size_t colon = search_path.find(':');
    fs::path directory(search_path.substr(0, colon));
    // With ":/usr/bin" the first entry is empty, so start_directory itself is tried, then
    // /usr/bin.
    if (auto found = executable_file(start_directory / directory / argv0)) return found;
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace dorvy
