#include "env/lint.hpp"

#include "errors.hpp"

namespace dorvy::env {

const std::string& MODULE_PATH() { throw NotImplementedError("lint is not built yet"); }
CheckResult run_lint_async(const VirtualEnvironment&, const std::string&, const Args&) {
  throw NotImplementedError("lint is not built yet");
}
int run_lint(const VirtualEnvironment&, const config::ProjectConfig&, bool) {
  throw NotImplementedError("lint is not built yet");
}

}  // namespace dorvy::env
