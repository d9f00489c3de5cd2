// ProjectConfig: the read-only view of one parsed pyproject.toml.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/value.hpp"

namespace dorvy::config {

class ProjectConfig {
 public:
  // The document's bytes held in memory; nothing is searched for or opened.
  struct Bytes {
    std::string data;
  };
  // (name, e-mail) of one entry of project.authors, each part absent when its key is.
  using Author = std::pair<std::optional<Value>, std::optional<Value>>;

  // Reads the pyproject.toml found from the working directory upwards.
  ProjectConfig();
  explicit ProjectConfig(const std::filesystem::path& file);
  explicit ProjectConfig(Bytes bytes);

  std::optional<Value> name() const;
  std::optional<Value> description() const;
  std::optional<Value> license() const;
  std::optional<std::vector<Author>> authors() const;
  std::string version() const;
  Table dorvy() const;
  std::optional<Table> extras() const;
  Array build_system_requires() const;
  std::string build_backend() const;
  std::optional<Array> pyright_exclude() const;
  std::optional<Array> ruff_exclude() const;
  std::optional<std::string> requires_python() const;

 private:
  static std::filesystem::path _find_pyproject();

  Value _data;  // the root table
};

}  // namespace dorvy::config
