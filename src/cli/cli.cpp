#include "cli/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"

namespace dorvy::cli {

namespace {

constexpr const char* kProgram = "dorvy";
constexpr const char* kHelpFlag = "-h,--help";
constexpr const char* kHelpText = "show this help message and exit";

// "dorvy" or "dorvy test": the name a level is called by on the command line.
std::string full_name(const CLI::App* app) {
  if (!app->get_parent()) return kProgram;
  return full_name(app->get_parent()) + " " + app->get_name();
}

std::string option_usage(const CLI::Option* option) {
  if (option->get_positional()) {
    std::string name = option->get_name();
    return option->get_items_expected_max() > 1 ? "[" + name + " ...]" : "[" + name + "]";
  }
  std::string name = option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                  : "--" + option->get_lnames().front();
  if (option->get_name() == "--help") name = "-h";
  if (option->get_type_name().empty()) return "[" + name + "]";
  return "[" + name + " " + option->get_type_name() + "]";
}

// An argparse-style usage line: every option of the level, then its commands or positionals.
std::string usage_line(const CLI::App* app) {
  std::string line = "usage: " + full_name(app);
  for (const CLI::Option* option : app->get_options()) {
    if (!option->get_positional()) line += " " + option_usage(option);
  }
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_positional()) line += " " + option_usage(option);
  }
  auto commands = app->get_subcommands([](const CLI::App*) { return true; });
  if (!commands.empty()) {
    std::string names;
    for (const CLI::App* command : commands) {
      names += (names.empty() ? "" : ",") + command->get_name();
    }
    line += " {" + names + "} ...";
  }
  return line;
}

// CLI11 calls an unknown command word a missing command; name the word instead.
std::string describe(const CLI::App& app, bool at_top, const CLI::ParseError& error) {
  auto remaining = app.remaining();
  if (!at_top || remaining.empty()) return error.what();
  if (remaining.front().rfind('-', 0) == 0) return "unrecognized arguments: " + remaining.front();
  std::string choices;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    choices += (choices.empty() ? "'" : ", '") + command->get_name() + "'";
  }
  return "argument command: invalid choice: '" + remaining.front() + "' (choose from " + choices +
         ")";
}

class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "\n" + usage_line(app) + "\n";
  }
};

}  // namespace

struct Parser::Impl {
  CLI::App app{"A Python module to replace Makefile workflows.", kProgram};
  std::string directory = ".";
  std::vector<std::string> extras;
  bool wheel = false, sdist = false, native_wheel = false, fix = false;
  std::string arch, libc, python, setup, path;
  std::string name, description, author_name, author_email;
  std::map<std::string, CLI::App*> commands;

  CLI::App* add_command(const std::string& word, const std::string& help) {
    CLI::App* command = app.add_subcommand(word, help);
    command->set_help_flag(kHelpFlag, kHelpText);
    commands[word] = command;
    return command;
  }

  // A switch takes no value: "--fix=yes" is a usage error.
  static void switch_(CLI::App* command, const std::string& flag, bool& target,
                      const std::string& help) {
    command->add_flag(flag, target, help)->disable_flag_override();
  }

  void add_container_options(CLI::App* command, const std::string& purpose) {
    command->add_option("--arch", arch, "Target architecture for " + purpose + " (default: x86_64)")
        ->type_name("ARCH");
    command->add_option("--libc", libc, "Target libc for " + purpose + " (default: glibc)")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
              if (value == "glibc" || value == "musl") return "";
              return "invalid choice: '" + value + "' (choose from 'glibc', 'musl')";
            },
            ""))
        ->type_name("{glibc,musl}");
    command->add_option("--python", python, "Python version for " + purpose + " (default: 3.11)")
        ->type_name("PYTHON");
  }

  Impl() {
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(32);
    app.formatter(formatter);
    app.set_help_flag(kHelpFlag, kHelpText);
    app.add_flag_callback(
           "--version",
           [] {
             print_out(std::string(kProgram) + " " + std::string(package_version()));
             throw ExitRequest{0};
           },
           "show program's version number and exit")
        ->trigger_on_parse();
    app.add_option("--directory,-C", directory, "Change to DIRECTORY before doing anything")
        ->type_name("DIRECTORY");
    app.require_subcommand(1);

    add_command("requirements", "Create .venv and install dependencies")
        ->add_option("extras", extras, "Optional dependency groups to install (e.g., web test dev)")
        ->type_name("");

    CLI::App* test = add_command("test", "Run tests (default: all tests in tests/)");
    switch_(test, "--wheel", wheel, "Test using Docker with a built wheel instead of local code");
    add_container_options(test, "wheel testing");
    test->add_option("--setup", setup,
                     "Script to run before installing the wheel and running the tests. Only "
                     "relevant when --wheel is specified")
        ->type_name("SETUP");
    test->add_option("path", path, "Path to test file or directory (default: tests/)")
        ->type_name("");

    CLI::App* build = add_command("build", "Build wheel and source distribution");
    switch_(build, "--sdist", sdist, "Build source distribution");
    switch_(build, "--wheel", wheel, "Build a pure python wheel");
    switch_(build, "--native-wheel", native_wheel,
            "Build platform-specific wheel instead of pure Python wheel");
    add_container_options(build, "manylinux build");
    build->add_option("--setup", setup, "Script to run before starting the build.")
        ->type_name("SETUP");

    add_command("clean", "Remove build artifacts");
    switch_(add_command("lint", "Run linting"), "--fix", fix,
            "Automatically fix issues where supported");
    add_command("status", "Output status information");

    CLI::App* init = add_command("init", "Initialize a new project");
    init->add_option("--name", name, "Project name")->type_name("NAME");
    init->add_option("--description", description, "Project description")->type_name("DESCRIPTION");
    init->add_option("--author-name", author_name, "Author name")->type_name("AUTHOR_NAME");
    init->add_option("--author-email", author_email, "Author email")->type_name("AUTHOR_EMAIL");

    add_command("config-diff", "Compare project's pyproject.toml against template");
  }

  // The value of option `flag` of `command` when it was given on the command line.
  std::optional<std::string> given(const std::string& command, const std::string& flag,
                                   const std::string& value) const {
    if (commands.at(command)->get_option(flag)->count() == 0) return std::nullopt;
    return value;
  }

  ParsedArgs collect() const {
    ParsedArgs args;
    args.directory = directory;
    const CLI::App* chosen = app.get_subcommands().front();
    args.command = chosen->get_name();
    const std::string& c = args.command;
    if (c == "requirements") args.extras = extras;
    if (c == "test" || c == "build") {
      args.wheel = wheel;
      args.libc = given(c, "--libc", libc).value_or("glibc");
      args.python = given(c, "--python", python).value_or("3.11");
      args.arch = given(c, "--arch", arch).value_or("x86_64");
      args.setup = given(c, "--setup", setup);
    }
    if (c == "test") args.path = given(c, "path", path).value_or("tests/");
    if (c == "build") {
      args.sdist = sdist;
      args.native_wheel = native_wheel;
    }
    if (c == "lint") args.fix = fix;
    if (c == "init") {
      args.name = given(c, "--name", name);
      args.description = given(c, "--description", description);
      args.author_name = given(c, "--author-name", author_name);
      args.author_email = given(c, "--author-email", author_email);
    }
    return args;
  }
};

Parser::Parser() : impl_(std::make_unique<Impl>()) {}
Parser::~Parser() = default;

std::string Parser::usage() const { return usage_line(&impl_->app); }
void Parser::print_usage() const { print_out(usage()); }

ParsedArgs Parser::parse(const std::vector<std::string>& argv) const {
  CLI::App& app = impl_->app;
  // CLI11 takes its words last first.
  std::vector<std::string> words(argv.rbegin(), argv.rend());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    write_out(app.help());
    throw ExitRequest{0};
  } catch (const CLI::ParseError& error) {
    // Report against the level the error arose in: the command's, once its word was read.
    const CLI::App* level = &app;
    auto chosen = app.get_subcommands();
    if (!chosen.empty()) level = chosen.front();
    print_err(usage_line(level));
    print_err(std::string(kProgram) + ": error: " + describe(app, chosen.empty(), error));
    throw ExitRequest{2};
  }
  return impl_->collect();
}

namespace {

// Absolute, with "." and ".." resolved by the text alone: no symbolic link is followed.
std::filesystem::path working_directory(const std::string& directory) {
  std::filesystem::path path = std::filesystem::absolute(directory.empty() ? "." : directory);
  path = path.lexically_normal();
  if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  Parser parser;
  ParsedArgs args = parser.parse(argv);
  std::filesystem::path directory = working_directory(args.directory);
  if (::chdir(directory.c_str()) != 0) {
    int error = errno;
    std::string message = "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" +
                          directory.string() + "'";
    if (error == ENOENT) throw FileNotFoundError(message);
    throw OSError(message);
  }
  for (const auto& [word, handler] : command_handlers()) {
    if (word == args.command) return handler(args, parser);
  }
  throw std::logic_error("no handler for command " + args.command);
}

}  // namespace dorvy::cli
