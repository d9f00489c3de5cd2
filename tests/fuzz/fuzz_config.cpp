// Bytes as pyproject.toml: the reader refuses them with a TomlError, or every property answers
// or raises one of dorvy's error kinds; then the template comparison runs on them to its end.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "config/diff.hpp"
#include "config/value.hpp"
#include "errors.hpp"
#include "packaging/errors.hpp"

using namespace dorvy;
using namespace dorvy::config;

namespace {

namespace fs = std::filesystem;

fs::path scratch;

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// The comparison reads pyproject.toml from the working directory: one scratch directory serves
// the whole run and goes when it ends.
void enter_scratch() {
  if (!scratch.empty()) return;
  std::string pattern = (fs::temp_directory_path() / "fuzz_config.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) __builtin_trap();
  scratch = pattern;
  std::atexit(remove_scratch);
  fs::current_path(scratch);
}

void touch(const Value& value) {
  if (!(value == value) || value.toml().empty()) __builtin_trap();
}

void touch(const std::optional<Value>& value) {
  if (value) touch(*value);
}

template <typename Property>
void ask(Property property) {
  try {
    property();
  } catch (const Error&) {
  }
}

void every_property(const ProjectConfig& config) {
  ask([&] { touch(config.name()); });
  ask([&] { touch(config.description()); });
  ask([&] { touch(config.license()); });
  ask([&] {
    if (auto authors = config.authors()) {
      for (const auto& author : *authors) {
        touch(author.first);
        touch(author.second);
      }
    }
  });
  ask([&] { (void)config.version(); });
  ask([&] { touch(Value(config.dorvy())); });
  ask([&] {
    if (auto extras = config.extras()) touch(Value(*extras));
  });
  ask([&] { touch(Value(config.build_system_requires())); });
  ask([&] { (void)config.build_backend(); });
  ask([&] {
    if (auto list = config.pyright_exclude()) touch(Value(*list));
  });
  ask([&] {
    if (auto list = config.ruff_exclude()) touch(Value(*list));
  });
  ask([&] { (void)config.requires_python(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enter_scratch();
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    every_property(ProjectConfig(ProjectConfig::Bytes{text}));
  } catch (const TomlError&) {
  }
  {
    std::ofstream file("pyproject.toml", std::ios::binary | std::ios::trunc);
    file << text;
  }
  try {
    (void)diff();
  } catch (const Error&) {
  } catch (const packaging::PackagingError&) {
  }
  return 0;
}
