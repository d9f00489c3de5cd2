#include "config/config.hpp"

#include "errors.hpp"

namespace dorvy::config {

namespace {
[[noreturn]] void not_yet() { throw NotImplementedError("pyproject.toml reading is not built yet"); }
}  // namespace

ProjectConfig::ProjectConfig() { not_yet(); }
ProjectConfig::ProjectConfig(const std::filesystem::path&) { not_yet(); }
ProjectConfig::ProjectConfig(Bytes) { not_yet(); }
std::optional<Value> ProjectConfig::name() const { not_yet(); }
std::optional<Value> ProjectConfig::description() const { not_yet(); }
std::optional<Value> ProjectConfig::license() const { not_yet(); }
std::optional<std::vector<ProjectConfig::Author>> ProjectConfig::authors() const { not_yet(); }
std::string ProjectConfig::version() const { not_yet(); }
Table ProjectConfig::dorvy() const { not_yet(); }
std::optional<Table> ProjectConfig::extras() const { not_yet(); }
Array ProjectConfig::build_system_requires() const { not_yet(); }
std::string ProjectConfig::build_backend() const { not_yet(); }
std::optional<Array> ProjectConfig::pyright_exclude() const { not_yet(); }
std::optional<Array> ProjectConfig::ruff_exclude() const { not_yet(); }
std::optional<std::string> ProjectConfig::requires_python() const { not_yet(); }
std::filesystem::path ProjectConfig::_find_pyproject() { not_yet(); }

}  // namespace dorvy::config
