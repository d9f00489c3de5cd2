#include "cli/cli.hpp"
#include "errors.hpp"

namespace dorvy::cli {

std::optional<std::string> get_arg(const std::optional<std::string>&, std::string_view) {
  throw NotImplementedError("init is not built yet");
}
int cmd_init(const ParsedArgs&, const Parser&) { throw NotImplementedError("init is not built yet"); }

}  // namespace dorvy::cli
