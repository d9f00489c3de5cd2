// The command line: the parser, the parsed arguments, the dispatch and the command handlers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace dorvy::cli {

// What parsing yields. Only the chosen command's fields hold values; values are the words of
// the command line, unconverted. No value means the option was not given.
struct ParsedArgs {
  std::string command;
  std::string directory = ".";
  std::optional<std::vector<std::string>> extras;  // requirements
  std::optional<bool> wheel;                       // test, build
  std::optional<std::string> arch;                 // test, build
  std::optional<std::string> libc;                 // test, build
  std::optional<std::string> python;               // test, build
  std::optional<std::string> setup;                // test, build
  std::optional<std::string> path;                 // test
  std::optional<bool> sdist;                       // build
  std::optional<bool> native_wheel;                // build
  std::optional<bool> fix;                         // lint
  std::optional<std::string> name;                 // init
  std::optional<std::string> description;          // init
  std::optional<std::string> author_name;          // init
  std::optional<std::string> author_email;         // init
};

// The top-level parser with the eight command parsers under it.
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Help and --version print on standard output and throw ExitRequest{0}; a usage error prints
  // the usage line and a message on standard error and throws ExitRequest{2}.
  ParsedArgs parse(const std::vector<std::string>& argv) const;

  // The program's usage line, "usage: dorvy ...".
  std::string usage() const;
  void print_usage() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Handler = std::function<int(const ParsedArgs&, const Parser&)>;

// The command words and their handlers, in the order of the help.
std::vector<std::pair<std::string_view, Handler>> command_handlers();

// Parses `argv` (absent: the process's own arguments), changes to --directory, runs the
// command's handler and returns its result.
int main(const std::vector<std::string>& argv);

// Runs `body` as the entry does and returns the exit status: body's result, or that of the
// exit request it threw; any other error prints its message and gives 1. Output that could not
// be written also gives 1 (finish_output). The only place that catches.
int report_errors(const std::function<int()>& body);

int cmd_requirements(const ParsedArgs& args, const Parser& _parser);
int cmd_test(const ParsedArgs& args, const Parser& _parser);
int cmd_build(const ParsedArgs& args, const Parser& _parser);
int cmd_clean(const ParsedArgs& _args, const Parser& _parser);
int cmd_lint(const ParsedArgs& args, const Parser& _parser);
int cmd_status(const ParsedArgs& _args, const Parser& _parser);
int cmd_init(const ParsedArgs& args, const Parser& parser);
int cmd_config_diff(const ParsedArgs& _args, const Parser& _parser);

// `extras` itself when every name is an optional dependency group of `config`; ValueError
// otherwise.
std::vector<std::string> validate_extras(const config::ProjectConfig& config,
                                         const std::vector<std::string>& extras);

// `value` when given and not empty; else, on a terminal, the line typed at `prompt`.
std::optional<std::string> get_arg(const std::optional<std::string>& value,
                                   std::string_view prompt);

}  // namespace dorvy::cli
