// `dorvy init`: the skeleton of a new project, written only where nothing of its name exists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "cli/cli.hpp"
#include "config/template.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "resources.hpp"
#include "terminal.hpp"

namespace dorvy::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotCreateDirectory = "cannot create directory '{path}': {reason}";

// Anything at all of that name, following symbolic links.
bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// One line of standard input without its line end; end of input before any character is an
// error, so that nothing is written with a value the user never gave.
std::string read_answer(std::string_view prompt) {
  char* line = nullptr;
  size_t capacity = 0;
  errno = 0;
  ssize_t length = ::getline(&line, &capacity, stdin);
  std::string answer = length > 0 ? std::string(line, static_cast<size_t>(length)) : "";
  int error = errno;
  std::free(line);
  if (length < 0) {
    print_out("");  // end the prompt's line before the error is shown
    flush_out();
    if (std::ferror(stdin)) {
      throw OSError("cannot read the answer to '" + std::string(prompt) +
                    "': " + std::strerror(error));
    }
    std::string_view question = prompt.substr(0, prompt.find_last_not_of(": ") + 1);
    throw std::runtime_error("end of input at the prompt '" + std::string(question) +
                             "': nothing was written");
  }
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

// Creates `path` exclusively and writes `text`; a file that appeared since the check is left
// alone, and a file we could not write whole is removed again.
void create_file(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) os_error("cannot create '{path}': {reason}", path, errno);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      os_error("cannot write '{path}': {reason}", path, error);
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    os_error("cannot write '{path}': {reason}", path, error);
  }
}

void make_directories(const fs::path& path) {
  if (path.empty()) os_error(kCannotCreateDirectory, path, ENOENT);
  std::error_code error;
  fs::create_directories(path, error);
  if (error) os_error(kCannotCreateDirectory, path, error.value());
  if (!fs::is_directory(path)) os_error(kCannotCreateDirectory, path, ENOTDIR);
}

}  // namespace

std::optional<std::string> get_arg(const std::optional<std::string>& value,
                                   std::string_view prompt) {
  if (value && !value->empty()) return value;
  if (!is_terminal(Stream::kInput)) return std::nullopt;
  write_out(prompt);
  flush_out();
  return read_answer(prompt);
}

int cmd_init(const ParsedArgs& args, const Parser& parser) {
  auto name = get_arg(args.name, "Project name: ");
  auto description = get_arg(args.description, "Description: ");
  auto author_name = get_arg(args.author_name, "Author name: ");
  auto author_email = get_arg(args.author_email, "Author email: ");
  // There is no licence option; the e-mail given on the command line stands in for it.
  auto license_spdx = get_arg(args.author_email, "License spdx identifier: ");
  if (!name || !description || !author_name || !author_email || !license_spdx) {
    parser.print_usage();
    return 1;
  }

  if (!entry_exists("pyproject.toml")) {
    std::string text =
        config::fill_template(read_template("pyproject.toml.tpl"), {{"name", *name},
                                                                    {"description", *description},
                                                                    {"author_name", *author_name},
                                                                    {"author_email", *author_email},
                                                                    {"license_spdx", *license_spdx},
                                                                    {"python_version", ">=3.11"}});
    create_file("pyproject.toml", text);
  }

  const fs::path package = *name;
  make_directories(package);
  if (!entry_exists(package / "__init__.py")) create_file(package / "__init__.py", "");

  const fs::path workflow_dir = ".github/workflows";
  make_directories(workflow_dir);
  if (entry_exists(workflow_dir / "build.yml")) return 0;
  create_file(workflow_dir / "build.yml",
              config::fill_template(read_template("build.yml.tpl"), {{"project_name", *name}}));
  return 0;
}

}  // namespace dorvy::cli
