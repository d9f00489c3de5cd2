#include "cli/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace dorvy::cli {

namespace {

constexpr const char* kProgram = "dorvy";
constexpr const char* kDefaultArch = "x86_64";
constexpr const char* kDefaultLibc = "glibc";
constexpr const char* kDefaultPython = "3.11";
constexpr const char* kDefaultPath = "tests/";
constexpr const char* kHelpFlag = "-h,--help";
constexpr const char* kHelpText = "show this help message and exit";

// A word that CLI11 must take as a positional whatever it looks like, and a value joined to a
// switch, carry a NUL byte in front, which no word of a real command line can hold; the
// positionals take it off as they store the word, messages as they name it.
constexpr char kMark = '\0';

std::string mark(const std::string& word) { return kMark + word; }

std::string unmark(std::string word) {
  if (!word.empty() && word.front() == kMark) word.erase(0, 1);
  return word;
}

// Help acts where it is met, like --version, so that the first of the two on a level wins and
// a help option before the command word shows the program's help, not the command's.
void add_help_flag(CLI::App* level) {
  level->set_help_flag();
  level
      ->add_flag_callback(
          kHelpFlag,
          [level] {
            write_out(level->help());
            throw ExitRequest{0};
          },
          kHelpText)
      ->trigger_on_parse();
}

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
  // Other options show their long form, but help keeps the short "[-h]" that users know from
  // the usage lines of argparse-based Python tools.
  if (option->check_lname("help")) name = "-h";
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
  if (!commands.empty()) line += " {" + join(commands, ",", &CLI::App::get_name) + "} ...";
  return line;
}

// The words a level did not take, as given.
std::string join_words(const std::vector<std::string>& words) { return join(words, " ", unmark); }

// The level a usage error belongs to: the program's while a word before the command word was
// not understood, else the chosen command's once its word was read.
const CLI::App* error_level(const CLI::App& app) {
  auto chosen = app.get_subcommands();
  if (chosen.empty() || !app.remaining(false).empty()) return &app;
  return chosen.front();
}

// CLI11 calls an unknown command word a missing command and lists unexpected words last
// first; name them as given instead.
std::string parse_error_message(const CLI::App& app, const CLI::App* level,
                                const CLI::ParseError& error) {
  std::vector<std::string> remaining = level->remaining(false);
  if (remaining.empty()) return error.what();
  if (level != &app) return "unrecognized arguments: " + join_words(remaining);
  for (const std::string& word : remaining) {
    if (word.size() > 1 && word[0] == '-') continue;
    auto commands = app.get_subcommands([](const CLI::App*) { return true; });
    std::string choices = join(
        commands, ", ", [](const CLI::App* command) { return "'" + command->get_name() + "'"; });
    return "argument command: invalid choice: '" + unmark(word) + "' (choose from " + choices + ")";
  }
  return "unrecognized arguments: " + join_words(remaining);
}

class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "\n" + usage_line(app) + "\n";
  }

  // Long forms first ("--directory,-C"); the help option keeps its familiar "-h,--help".
  std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
    if (is_positional || option->check_lname("help")) {
      return CLI::Formatter::make_option_name(option, is_positional);
    }
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    return join(names, ",");
  }
};

}  // namespace

struct Parser::Impl {
  CLI::App app{"A Python module to replace Makefile workflows.", kProgram};
  // Options write straight into the fields; a chosen command fills in its defaults afterwards,
  // so the fields of the other commands hold nothing.
  ParsedArgs args;
  std::vector<std::string> extras;

  CLI::App* add_command(const std::string& word, const std::string& help,
                        std::function<void(ParsedArgs&)> fill_defaults = {}) {
    CLI::App* command = app.add_subcommand(word, help);
    add_help_flag(command);
    command->callback([this, word, fill_defaults] {
      args.command = word;
      if (fill_defaults) fill_defaults(args);
    });
    return command;
  }

  // A switch takes no value: "--fix=yes" is a usage error.
  static void add_switch(CLI::App* command, const std::string& flag, std::optional<bool>& target,
                         const std::string& help) {
    command->add_flag(flag, target, help)->disable_flag_override();
  }

  void add_container_options(CLI::App* command, const std::string& purpose) {
    command
        ->add_option("--arch", args.arch,
                     "Target architecture for " + purpose + " (default: " + kDefaultArch + ")")
        ->type_name("ARCH");
    command
        ->add_option("--libc", args.libc,
                     "Target libc for " + purpose + " (default: " + kDefaultLibc + ")")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
              if (value == "glibc" || value == "musl") return "";
              return "invalid choice: '" + value + "' (choose from 'glibc', 'musl')";
            },
            ""))
        ->type_name("{glibc,musl}");
    command
        ->add_option("--python", args.python,
                     "Python version for " + purpose + " (default: " + kDefaultPython + ")")
        ->type_name("PYTHON");
  }

  static void fill_container_defaults(ParsedArgs& args) {
    args.wheel = args.wheel.value_or(false);
    args.arch = args.arch.value_or(kDefaultArch);
    args.libc = args.libc.value_or(kDefaultLibc);
    args.python = args.python.value_or(kDefaultPython);
  }

  Impl() {
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(32);
    app.formatter(formatter);
    add_help_flag(&app);
    app.add_flag_callback(
           "--version",
           [] {
             print_out(std::string(kProgram) + " " + std::string(package_version()));
             throw ExitRequest{0};
           },
           "show program's version number and exit")
        ->trigger_on_parse();
    app.add_option("--directory,-C", args.directory, "Change to DIRECTORY before doing anything")
        ->type_name("DIRECTORY");
    app.require_subcommand(1);

    add_command("requirements", "Create .venv and install dependencies",
                [this](ParsedArgs& parsed) { parsed.extras = extras; })
        ->add_option("extras", extras, "Optional dependency groups to install (e.g., web test dev)")
        ->transform(unmark)
        ->type_name("");

    CLI::App* test =
        add_command("test", "Run tests (default: all tests in tests/)", [](ParsedArgs& parsed) {
          fill_container_defaults(parsed);
          parsed.path = parsed.path.value_or(kDefaultPath);
        });
    add_switch(test, "--wheel", args.wheel,
               "Test using Docker with a built wheel instead of local code");
    add_container_options(test, "wheel testing");
    test->add_option("--setup", args.setup,
                     "Script to run before installing the wheel and running the tests. Only "
                     "relevant when --wheel is specified")
        ->type_name("SETUP");
    test->add_option("path", args.path, "Path to test file or directory (default: tests/)")
        ->transform(unmark)
        ->type_name("");

    CLI::App* build =
        add_command("build", "Build wheel and source distribution", [](ParsedArgs& parsed) {
          fill_container_defaults(parsed);
          parsed.sdist = parsed.sdist.value_or(false);
          parsed.native_wheel = parsed.native_wheel.value_or(false);
        });
    add_switch(build, "--sdist", args.sdist, "Build source distribution");
    add_switch(build, "--wheel", args.wheel, "Build a pure python wheel");
    add_switch(build, "--native-wheel", args.native_wheel,
               "Build platform-specific wheel instead of pure Python wheel");
    add_container_options(build, "manylinux build");
    build->add_option("--setup", args.setup, "Script to run before starting the build.")
        ->type_name("SETUP");

    add_command("clean", "Remove build artifacts");
    add_switch(add_command("lint", "Run linting",
                           [](ParsedArgs& parsed) { parsed.fix = parsed.fix.value_or(false); }),
               "--fix", args.fix, "Automatically fix issues where supported");
    add_command("status", "Output status information");
    add_command("config-diff", "Compare project's pyproject.toml against template");

    CLI::App* init = add_command("init", "Initialize a new project");
    init->add_option("--name", args.name, "Project name")->type_name("NAME");
    init->add_option("--description", args.description, "Project description")
        ->type_name("DESCRIPTION");
    init->add_option("--author-name", args.author_name, "Author name")->type_name("AUTHOR_NAME");
    init->add_option("--author-email", args.author_email, "Author email")
        ->type_name("AUTHOR_EMAIL");
  }
};

Parser::Parser() : impl_(std::make_unique<Impl>()) {}
Parser::~Parser() = default;

std::string Parser::usage() const { return usage_line(&impl_->app); }
void Parser::print_usage() const { print_out(usage()); }

namespace {

bool is_switch(const CLI::App* level, const std::string& name) {
  const CLI::Option* option = level->get_option_no_throw(name);
  return option && option->get_disable_flag_override();
}

bool takes_value(const CLI::App* level, const std::string& name) {
  const CLI::Option* option = level->get_option_no_throw(name);
  return option && !option->get_positional() && option->get_items_expected_max() > 0;
}

const CLI::App* command_named(const CLI::App& app, const std::string& word) {
  auto named = app.get_subcommands([&](const CLI::App* c) { return c->check_name(word); });
  return named.empty() ? nullptr : named.front();
}

// CLI11 reads "--name=" as "--name" followed by the next word, keeps the "=" of "-C=dir", and
// hands words after a command's "--" or "++" back to the top level. So the words are put in
// plain form first: a joined value of a known value option becomes a word of its own (the
// empty one for "--name="), and every word that the command must take as a positional is
// marked as one. Words that are values of the option before them stay as they are.
std::vector<std::string> plain_words(const CLI::App& app, const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  const CLI::App* level = &app;
  bool positional_only = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    bool at_top = level == &app;
    if (word == "--" && !positional_only) {
      positional_only = true;
      continue;
    }
    bool option_like = word.size() > 1 && word[0] == '-';
    if (positional_only || !option_like) {
      const CLI::App* command = at_top ? command_named(app, word) : nullptr;
      if (command) {
        level = command;
        positional_only = false;
        words.push_back(word);
      } else {
        words.push_back(at_top && !positional_only ? word : mark(word));
      }
      continue;
    }
    size_t equals = word.find('=');
    bool is_long = word[1] == '-';
    std::string name = is_long ? word.substr(0, equals) : word.substr(0, 2);
    if (is_long && equals != std::string::npos && is_switch(level, name)) {
      // CLI11 takes "--fix=", "--fix=true" and "--fix={}" for the bare switch; marked, the value
      // is none of those, so any value given to a switch is refused as "--fix=yes" is.
      words.push_back(name + "=" + mark(word.substr(equals + 1)));
    } else if (!takes_value(level, name)) {
      words.push_back(word);
    } else if (is_long && equals != std::string::npos) {
      words.push_back(name);
      words.push_back(word.substr(equals + 1));
    } else if (!is_long && word.size() > 2 && word[2] == '=') {
      words.push_back(name);
      words.push_back(word.substr(3));
    } else {
      words.push_back(word);
      // "--name value" or "-C dir": the next word is the value, whatever it looks like.
      if (word.size() == name.size() && i + 1 < argv.size()) words.push_back(argv[++i]);
    }
  }
  return words;
}

}  // namespace

ParsedArgs Parser::parse(const std::vector<std::string>& argv) const {
  CLI::App& app = impl_->app;
  impl_->args = ParsedArgs{};  // what an earlier parse bound stays out of this one
  impl_->extras.clear();
  std::vector<std::string> words = plain_words(app, argv);
  // CLI11 takes its words last first.
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::ParseError& error) {
    const CLI::App* level = error_level(app);
    print_err(usage_line(level));
    print_err(std::string(kProgram) + ": error: " + parse_error_message(app, level, error));
    throw ExitRequest{2};
  }
  return impl_->args;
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
  if (::chdir(directory.c_str()) != 0)
    os_error("[Errno {errno}] {reason}: '{path}'", directory, errno);
  for (const auto& [word, handler] : command_handlers()) {
    if (word == args.command) return handler(args, parser);
  }
  throw std::logic_error("no handler for command " + args.command);
}

namespace {

int report(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExitRequest& request) {
    return request.status;
  } catch (const std::bad_alloc&) {
    print_err("Out of memory");
  } catch (const std::exception& error) {
    print_err(error.what());
  } catch (...) {
    print_err("unexpected error");
  }
  return 1;
}

// An error that escapes where nothing may throw (a destructor, a thread of its own) still ends
// the run with its one line and status 1, never with an abort and a core dump.
[[noreturn]] void end_on_escaped_error() {
  int status = 1;
  if (std::exception_ptr error = std::current_exception()) {
    status = report(error);
  } else {
    print_err("unexpected error");
  }
  std::_Exit(finish_output(status));
}

}  // namespace

int report_errors(const std::function<int()>& body) {
  std::set_terminate(end_on_escaped_error);
  int status = 1;
  try {
    status = body();
  } catch (...) {
    status = report(std::current_exception());
  }
  return finish_output(status);
}

}  // namespace dorvy::cli
