/*
 * Builds a virtual environment at a resolved absolute path and runs pip and Python inside it.
 * Constructing the object fixes the three paths, creates the environment if a part of it is
 * missing, then brings pip up to date, so a constructed object is ready for the install methods
 * and for run(). Set-up steps go through _spinner, which captures the child's output and redraws a
 * progress display on a smart terminal. Quiet runs end in finish_quiet_run, which shows output
 * only on failure.
 */
#include "env/venv.hpp"

#include <algorithm>
#include <filesystem>

#include "errors.hpp"
#include "output.hpp"
#include "terminal.hpp"

namespace dorvy::env {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRedrawPeriod(100);

// The end of a quiet run: a failed child's output is shown, standard output first, and with
// `check` the failure raises.
ProcessResult finish_quiet_run(ProcessResult result, bool check) {
  if (result.returncode == 0) return result;
  // Both texts are dereferenced unchecked, so the result must come from a captured run.
  if (!result.stdout_text->empty()) print_out(*result.stdout_text);
  if (!result.stderr_text->empty()) print_err(*result.stderr_text);
  if (check) {
    throw CommandError(result.returncode, result.args, result.stdout_text, result.stderr_text);
  }
  return result;
}

// {"test", "docs"} gives ".[test,docs]". An empty list would give ".[]", so callers test for that
// first.
std::string join_extras(const std::vector<std::string>& extras) {
  std::string joined;
  for (const auto& name : extras) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return ".[" + joined + "]";
}

// Resolves symbolic links as far as the path exists, as a non-strict realpath does: unlike
// weakly_canonical, a dangling link is followed too, so `.venv -> envs/real` names envs/real
// before it is created. What does not exist is kept as written. `path` is absolute.
fs::path resolve_existing(const fs::path& path) {
  // The components still to walk, the next one last.
  const fs::path relative = path.relative_path();
  std::vector<fs::path> pending(relative.begin(), relative.end());
  std::reverse(pending.begin(), pending.end());
  fs::path resolved = path.root_path();
  int links_followed = 0;
  while (!pending.empty()) {
    fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Links before this point are already resolved, so ".." leaves the link's target, not the
      // directory that holds the link.
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    std::error_code error;
    const fs::file_type type = fs::symlink_status(next, error).type();
    if (error || type == fs::file_type::not_found) {
      // Nothing below a missing entry can be a link: the rest stays as written.
      for (; !pending.empty(); pending.pop_back()) {
        if (!pending.back().empty()) next /= pending.back();
      }
      return next.lexically_normal();
    }
    if (type != fs::file_type::symlink) {
      resolved = std::move(next);
      continue;
    }
    // The same bound on links followed as the kernel's.
    if (++links_followed > 40) {
      throw OSError("Too many levels of symbolic links: '" + path.string() + "'");
    }
    fs::path target = fs::read_symlink(next, error);
    if (error) os_error("{reason}: '{path}'", next, error.value());
    // A relative target continues from the directory holding the link, since the link's own name
    // was never added to `resolved`.
    if (target.is_absolute()) resolved = target.root_path();
    const fs::path target_relative = target.relative_path();
    std::vector<fs::path> parts(target_relative.begin(), target_relative.end());
    // Reversed, so the target's first component is walked next, ahead of what followed the link.
    // For /w/.venv -> envs/real, "envs" and then "real" are looked up under /w.
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  }
  return resolved;
}

}  // namespace

VirtualEnvironment::VirtualEnvironment(const std::string& path) {
  fs::path absolute = fs::absolute(fs::path(path)).lexically_normal();
  // lexically_normal keeps a trailing separator ("dir/"); the environment's path has none.
  if (absolute.has_parent_path() && absolute.filename().empty()) absolute = absolute.parent_path();
  path_ = resolve_existing(absolute).string();
  python_ = (fs::path(path_) / "bin" / "python").string();
  pip_ = (fs::path(path_) / "bin" / "pip").string();
  // Both calls need the paths set above, and ensure_pip() runs the environment's own Python, so
  // creation comes first.
  ensure();
  ensure_pip();
}

bool VirtualEnvironment::exists() const {
  std::error_code error;
  // Links are followed, so a bin/python whose interpreter is gone counts as missing, as does a
  // path that cannot be examined.
  return fs::exists(path_, error) && fs::exists(python_, error) && fs::exists(pip_, error);
}

ProcessResult VirtualEnvironment::_chronic(const Args& args, const std::optional<ProcessEnv>& env,
                                           bool check) {
  // The check is withheld from run_process: it would throw before the failed child's output was
  // printed.
  return finish_quiet_run(run_process(args, {.capture = true, .env = env, .check = false}), check);
}

ProcessResult VirtualEnvironment::_spinner(std::string_view action, const Args& args,
                                           bool chronic) {
  Terminal& terminal = Terminal::standard_output();
  terminal.show_progress(action);
  if (!terminal.smart()) {
    if (chronic) return _chronic(args);
    return run_process(args, {.capture = true, .env = std::nullopt, .check = false});
  }
  ChildProcess child = start_process(args);
  std::optional<int> status;
  while (!(status = child.wait_for(kRedrawPeriod))) terminal.tick();
  // Erased before finish_quiet_run may print, so that output does not mix with the display.
  terminal.clear();
  ProcessResult result{args, *status, child.stdout_text(), child.stderr_text()};
  if (chronic) return finish_quiet_run(std::move(result), true);
  return result;
}

void VirtualEnvironment::ensure() const {
  if (exists()) return;
  // Uses `python` from PATH, as the environment's own may not exist yet.
  _spinner("Creating virtual environment",
           {"python", "-m", "venv", "--system-site-packages", "--upgrade", path_}, true);
}

void VirtualEnvironment::ensure_pip() const {
  _spinner("Ensuring pip is installed", {python_, "-um", "ensurepip"}, true);
  _spinner("Upgrading pip", {pip_, "install", "--upgrade", "pip"}, true);
}

void VirtualEnvironment::ensure_build_tools() const {
  _spinner("Installing build tools", {pip_, "install", "build", "wheel"}, true);
}

void VirtualEnvironment::ensure_test_tools() const {
  _spinner("Installing test tools", {pip_, "install", "-e", ".[test]"}, true);
}

void VirtualEnvironment::ensure_lint_tools(const std::vector<std::string>& extras) const {
  Args args = {pip_, "install", "ruff", "vulture", "basedpyright", "dodgy", "pyroma"};
  if (!extras.empty()) {
    args.push_back("-e");
    args.push_back(join_extras(extras));
  }
  _spinner("Installing lint tools", args, true);
}

void VirtualEnvironment::install(const std::vector<std::string>& extras) const {
  _spinner("Installing requirements",
           {pip_, "install", "--quiet", "--editable", extras.empty() ? "." : join_extras(extras)},
           true);
}

ProcessResult VirtualEnvironment::run(const Args& args, const VenvRunOptions& options) const {
  // The child's environment is replaced whole, so ours is copied first and the given values
  // override it by name.
  ProcessEnv merged = current_environment();
  if (options.env) {
    for (const auto& [name, value] : *options.env) merged[name] = value;
  }
  Args command = {python_};
  command.insert(command.end(), args.begin(), args.end());
  // `chronic` takes precedence over `capture_output`: the output is captured either way.
  if (options.chronic) return _chronic(command, merged);
  return run_process(command, {.capture = options.capture_output, .env = merged, .check = false});
}

VirtualEnvironment get_venv() { return VirtualEnvironment(".venv"); }

}  // namespace dorvy::env
