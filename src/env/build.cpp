#include "env/build.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "env/remove_tree.hpp"
#include "errors.hpp"
#include "output.hpp"

namespace dorvy::env {

namespace fs = std::filesystem;

void build_sdist(const VirtualEnvironment& venv) {
  if (!venv.exists()) {
    throw Error("Error: Virtual environment not found. Run 'dorvy requirements' first.");
  }
  std::error_code error;
  if (!fs::create_directory("dist", error) && !fs::is_directory("dist")) {
    // No error code: "dist" exists and is no directory.
    os_error("Cannot create directory '{path}': {reason}", "dist", error ? error.value() : EEXIST);
  }
  print_out("Building sdist...");
  if (venv.run({"-um", "build", "--sdist"}).returncode != 0) {
    throw std::runtime_error("sdist build failed");
  }
  print_out("sdist built successfully");
}

namespace {

// Whether `name` exists in the working directory; a link counts by its target.
bool exists(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

// Names of the working directory matching "*<suffix>"; hidden names never match. A directory
// that cannot be read matches nothing.
std::vector<std::string> top_level_matches(std::string_view suffix) {
  std::vector<std::string> matches;
  std::error_code error;
  for (fs::directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name[0] != '.' && name.ends_with(suffix)) matches.push_back(std::move(name));
  }
  if (error) return {};
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace

void clean() {
  print_out("Cleaning build artifacts...");
  for (const std::string name : {"build", "dist", ".venv", "wheelhouse"}) {
    if (exists(name)) remove_tree(AT_FDCWD, name, name);
  }
  for (std::string_view suffix : {".egg-info", ".build", ".dist"}) {
    for (const auto& name : top_level_matches(suffix)) {
      if (exists(name)) remove_tree(AT_FDCWD, name, name);
    }
  }
  search_and_remove([](const std::string& name) { return name == "__pycache__"; }, remove_tree);
  search_and_remove([](const std::string& name) { return name.ends_with(".pyc"); }, remove_file);
  print_out("Clean complete");
}

}  // namespace dorvy::env
