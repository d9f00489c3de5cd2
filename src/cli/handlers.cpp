// The command handlers: each reads as the sequence of steps its command takes.
#include <algorithm>
#include <set>

#include "cli/cli.hpp"
#include "config/diff.hpp"
#include "env/build.hpp"
#include "env/lint.hpp"
#include "env/venv.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "text.hpp"
#include "wheel/wheel.hpp"

namespace dorvy::cli {

using config::ProjectConfig;

// Stops at the first unknown name. The result keeps the caller's order and duplicates; the set
// serves only for lookup and for the message.
std::vector<std::string> validate_extras(const ProjectConfig& config,
                                         const std::vector<std::string>& extras) {
  std::set<std::string> available;  // sorted by character code
  // A project without optional groups leaves the set empty, so any name given is refused.
  if (auto groups = config.extras()) {
    for (const auto& [group, _requirements] : *groups) available.insert(group);
  }
  for (const auto& name : extras) {
    if (available.count(name)) continue;
    // With groups "test" and "dev", the name "web" gives "Unknown extra 'web'. Available: dev,
    // test".
    throw ValueError("Unknown extra '" + name + "'. Available: " + join(available, ", "));
  }
  return extras;
}

int cmd_requirements(const ParsedArgs& args, const Parser& /*_parser*/) {
  ProjectConfig config;
  std::vector<std::string> extras;
  // The names are checked before the environment is obtained, so a misspelt one ends the command
  // before anything is installed. Without names, install gets an empty list.
  if (args.extras && !args.extras->empty()) extras = validate_extras(config, *args.extras);
  auto venv = env::get_venv();
  venv.install(extras);
  return 0;
}

int cmd_test(const ParsedArgs& args, const Parser& /*_parser*/) {
  // The container run replaces the local one: the virtual environment is not obtained, and the
  // status is 0 unless the call throws.
  if (args.wheel.value_or(false)) {
    wheel::test_manylinux_wheel(std::nullopt, args.arch, args.libc, args.python, args.setup);
    return 0;
  }
  auto venv = env::get_venv();
  venv.ensure_test_tools();
  // The exit status of pytest becomes that of the command, so failing tests make it nonzero. In
  // "-um", -u turns off Python's output buffering and -m runs pytest as a module.
  return venv.run({"-um", "pytest", "-vv", "tests"}).returncode;
}

// The three switches are independent: several can be given in one run and are built in the order
// below. With none, only the build tools are ensured and the status is 0.
int cmd_build(const ParsedArgs& args, const Parser& /*_parser*/) {
  auto venv = env::get_venv();
  venv.ensure_build_tools();
  // The parser gives every field of build a value, the container options their defaults.
  if (args.sdist.value_or(false)) env::build_sdist(venv);
  if (args.wheel.value_or(false)) {
    // Dereferencing an empty optional is undefined, so code that calls this handler without the
    // parser must set arch, libc and python itself. The setup script stays optional and is passed
    // on as it is.
    wheel::build_manylinux_wheel(false, *args.arch, *args.libc, *args.python, args.setup);
  }
  if (args.native_wheel.value_or(false)) {
    wheel::build_manylinux_wheel(true, *args.arch, *args.libc, *args.python, args.setup);
  }
  return 0;
}

int cmd_clean(const ParsedArgs& /*_args*/, const Parser& /*_parser*/) {
  env::clean();
  return 0;
}

int cmd_lint(const ParsedArgs& args, const Parser& /*_parser*/) {
  auto venv = env::get_venv();
  ProjectConfig config;
  return env::run_lint(venv, config, args.fix.value_or(false));
}

int cmd_status(const ParsedArgs& /*_args*/, const Parser& /*_parser*/) {
  ProjectConfig config;
  auto venv = env::get_venv();
  auto name = config.name();
  // A project named demo at version 1.0 prints "Project: demo-1.0"; without a name the first part
  // reads "None".
  print_out("Project: " + (name ? name->text() : std::string("None")) + "-" + config.version());
  // A missing Docker or environment is only reported; the status stays 0.
  print_out(std::string("Docker: ") + (wheel::check_docker() ? "installed" : "missing"));
  print_out(std::string("Venv: ") + (venv.exists() ? "installed" : "missing"));
  return 0;
}

int cmd_config_diff(const ParsedArgs& /*_args*/, const Parser& /*_parser*/) {
  return config::diff();
}

// Each word must equal the one its command is registered under in the parser, because main
// compares them as text and throws logic_error when none matches. The views point at string
// literals, so they outlive the returned vector.
std::vector<std::pair<std::string_view, Handler>> command_handlers() {
  return {
      {"requirements", cmd_requirements},
      {"test", cmd_test},
      {"build", cmd_build},
      {"clean", cmd_clean},
      {"lint", cmd_lint},
      {"status", cmd_status},
      {"init", cmd_init},
      {"config-diff", cmd_config_diff},
  };
}

}  // namespace dorvy::cli
