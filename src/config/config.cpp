/*
 * Turns one pyproject.toml into a root table and answers questions about the project from that
 * table alone. Construction does all the file work: the default constructor walks up from the
 * working directory to find the file, the path constructor reads it within limits on type and
 * size, and the bytes constructor skips both steps. The accessors look their entry up afresh in
 * `_data` on each call, so a missing or mistyped entry shows up when its accessor is called, not
 * when the object is built.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/toml_reader.hpp"
#include "errors.hpp"
#include "unique_fd.hpp"

namespace dorvy::config {

namespace {

// ---- reading -------------------------------------------------------------------------------

// Far above any real pyproject.toml; it keeps a mistaken path from filling the memory.
constexpr off_t kMaxFileSize = 16 << 20;

// Passes a template on to os_error, which fills in the path and the reason. Being [[noreturn]], it
// lets entry_exists end on this call without a return value.
[[noreturn]] void throw_os_error(const std::string& what, const std::filesystem::path& path,
                                 int error) {
  os_error("cannot " + what + " {path}: {reason}", path, error);
}

// The whole file as bytes. Only a regular file is read: a FIFO would block (hence opened
// without blocking) and a device may never end.
std::string read_bytes(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal;
  // O_CLOEXEC keeps the descriptor out of programs started later.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) throw_os_error("open", path, errno);
  struct stat info;
  // Asks the open descriptor, not the path, so the checks below describe the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) throw_os_error("read", path, errno);
  // A directory can be opened read-only without error, so it needs its own test; EISDIR gives the
  // usual system wording for it.
  if (S_ISDIR(info.st_mode)) throw_os_error("read", path, EISDIR);
  if (!S_ISREG(info.st_mode))
    throw OSError("cannot read " + path.string() + ": not a regular file");
  // Shared by the check before reading and the one inside the loop. The shift turns bytes back
  // into MiB: 16777216 >> 20 is 16.
  auto too_large = [&] {
    return OSError("cannot read " + path.string() + ": larger than " +
                   std::to_string(kMaxFileSize >> 20) + " MiB");
  };
  // Must come before the reserve below, which would otherwise ask for as much memory as the file
  // claims to need. A file of exactly 16 MiB still passes.
  if (info.st_size > kMaxFileSize) throw too_large();
  std::string data;
  data.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    // A signal that arrives before any byte was read is no failure; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error("read", path, errno);
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (data.size() > static_cast<size_t>(kMaxFileSize)) throw too_large();
  }
  return data;
}

// ---- lookups -------------------------------------------------------------------------------

const char* kind_name(const Value& value) {
  // There is no default label, so compilers can warn when a new Kind lacks its case; the return
  // after the switch serves only values outside the enumeration.
  switch (value.kind()) {
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kInteger:
      return "an integer";
    case Value::Kind::kFloating:
      return "a float";
    case Value::Kind::kBoolean:
      return "a boolean";
    case Value::Kind::kDatetime:
      return "a date or time";
    case Value::Kind::kArray:
      return "an array";
    case Value::Kind::kTable:
      return "a table";
  }
  return "a value";
}

// `key` must be a table; it is one of the top-level tables the properties need.
const Value& required_table(const Value& root, const char* key) {
  const Value* table = root.find(key);
  if (!table) {
    throw KeyError(key, std::string("pyproject.toml has no [") + key + "] table");
  }
  if (!table->is_table()) {
    throw TypeError(std::string("'") + key + "' in pyproject.toml must be a table, not " +
                    kind_name(*table) + ": " + table->toml());
  }
  return *table;
}

// Tests presence only; callers check the kind by passing the result to expect.
const Value& required_key(const Value& table, const char* table_name, const char* key) {
  const Value* value = table.find(key);
  if (!value) {
    throw KeyError(
        key, std::string("pyproject.toml has no '") + key + "' in its [" + table_name + "] table");
  }
  return *value;
}

// The error carries the offending value's TOML text as well as the message. With version = 3 the
// message reads "project.version in pyproject.toml must be a string, got an integer: 3".
[[noreturn]] void wrong_kind(const std::string& path, const char* expected, const Value& value) {
  throw AssertionError(value.toml(), path + " in pyproject.toml must be " + expected + ", got " +
                                         kind_name(value) + ": " + value.toml());
}

// `test` is a pointer to one of Value's kind predicates. The same reference comes back, so a
// caller can chain as_string(), as_array() or as_table() knowing the kind is right.
const Value& expect(const Value& value, bool (Value::*test)() const, const std::string& path,
                    const char* expected) {
  if (!(value.*test)()) wrong_kind(path, expected, value);
  return value;
}

// Returns a copy without checking its kind: name = 3 comes back as an integer Value, and the
// caller has to cope with it.
std::optional<Value> optional_entry(const Value& table, const char* key) {
  const Value* value = table.find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Only the [tool] table is required here. A missing section or a missing exclude key gives
// nullopt, which stays distinct from exclude = [], an empty Array.
std::optional<Array> exclude_list(const Value& root, const char* tool_name) {
  const Value& tool = required_table(root, "tool");
  const Value* section = tool.find(tool_name);
  if (!section) return std::nullopt;
  const std::string path = std::string("tool.") + tool_name;
  expect(*section, &Value::is_table, path, "a table");
  const Value* exclude = section->find("exclude");
  if (!exclude) return std::nullopt;
  return expect(*exclude, &Value::is_array, path + ".exclude", "an array").as_array();
}

// Anything of that name counts, even a directory: one called pyproject.toml ends the upward search
// and then fails in read_bytes.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  // Absent, a dangling link, or a link loop: not a candidate. Anything else (no permission
  // on the way up) is an error the user should see rather than a silently skipped file.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  throw_os_error("look at", path, errno);
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

ProjectConfig::ProjectConfig() : ProjectConfig(_find_pyproject()) {}

ProjectConfig::ProjectConfig(const std::filesystem::path& file)
    : _data(read_toml(read_bytes(file), file.string())) {}

ProjectConfig::ProjectConfig(Bytes bytes) : _data(read_toml(bytes.data, "<bytes>")) {}

// The nearest file wins. From /a/b the candidates are /a/b/pyproject.toml, /a/pyproject.toml and
// /pyproject.toml, in that order.
std::filesystem::path ProjectConfig::_find_pyproject() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) {
    throw OSError("cannot determine the working directory: " + error.message());
  }
  for (std::filesystem::path directory = cwd;; directory = directory.parent_path()) {
    auto candidate = directory / "pyproject.toml";
    if (entry_exists(candidate)) return candidate;
    // Tested after the candidate, so the root directory is searched too. The parent of the root is
    // the root itself; without this exit the loop would never end.
    if (directory == directory.root_path() || directory.parent_path() == directory) break;
  }
  throw FileNotFoundError("pyproject.toml not found");
}

// ---- properties ----------------------------------------------------------------------------

std::optional<Value> ProjectConfig::name() const {
  return optional_entry(required_table(_data, "project"), "name");
}

std::optional<Value> ProjectConfig::description() const {
  return optional_entry(required_table(_data, "project"), "description");
}

std::optional<Value> ProjectConfig::license() const {
  return optional_entry(required_table(_data, "project"), "license");
}

// An absent key gives nullopt and an empty array gives an empty vector. Entries keep the file's
// order, which callers interested in the first author rely on.
std::optional<std::vector<ProjectConfig::Author>> ProjectConfig::authors() const {
  const Value* authors = required_table(_data, "project").find("authors");
  if (!authors) return std::nullopt;
  std::vector<Author> result;
  // An empty string or table has no entries to walk; any other value that is no array has
  // entries that cannot be authors.
  bool empty = (authors->is_string() && authors->as_string().empty()) ||
               (authors->is_table() && authors->as_table().empty());
  if (empty) return result;
  if (!authors->is_array()) {
    throw TypeError(
        std::string("project.authors in pyproject.toml must be an array of tables, not ") +
        kind_name(*authors) + ": " + authors->toml());
  }
  for (const Value& entry : authors->as_array()) {
    if (!entry.is_table()) {
      throw TypeError(
          std::string("each entry of project.authors in pyproject.toml must be a table, not ") +
          kind_name(entry) + ": " + entry.toml());
    }
    result.emplace_back(optional_entry(entry, "name"), optional_entry(entry, "email"));
  }
  return result;
}

std::string ProjectConfig::version() const {
  const Value& project = required_table(_data, "project");
  return expect(required_key(project, "project", "version"), &Value::is_string, "project.version",
                "a string")
      .as_string();
}

// A missing [tool.dorvy] reads as an empty table, so callers cannot tell the two apart; a missing
// [tool] still throws.
Table ProjectConfig::dorvy() const {
  const Value* table = required_table(_data, "tool").find("dorvy");
  if (!table) return Table{};
  return expect(*table, &Value::is_table, "tool.dorvy", "a table").as_table();
}

// Only the outer table is checked; what each group holds is left to the caller.
std::optional<Table> ProjectConfig::extras() const {
  const Value* groups = required_table(_data, "project").find("optional-dependencies");
  if (!groups) return std::nullopt;
  return expect(*groups, &Value::is_table, "project.optional-dependencies", "a table").as_table();
}

// The entries may be of any kind here; a caller that needs strings must check them itself.
Array ProjectConfig::build_system_requires() const {
  const Value& build_system = required_table(_data, "build-system");
  return expect(required_key(build_system, "build-system", "requires"), &Value::is_array,
                "build-system.requires", "an array")
      .as_array();
}

std::string ProjectConfig::build_backend() const {
  const Value& build_system = required_table(_data, "build-system");
  return expect(required_key(build_system, "build-system", "build-backend"), &Value::is_string,
                "build-system.build-backend", "a string")
      .as_string();
}

std::optional<Array> ProjectConfig::pyright_exclude() const {
  return exclude_list(_data, "pyright");
}

std::optional<Array> ProjectConfig::ruff_exclude() const { return exclude_list(_data, "ruff"); }

// Does not go through required_table: here a missing [project] gives nullopt, where the other
// accessors of that table throw KeyError.
std::optional<std::string> ProjectConfig::requires_python() const {
  const Value* project = _data.find("project");
  if (!project) return std::nullopt;
  expect(*project, &Value::is_table, "project", "a table");
  const Value* requires_python = project->find("requires-python");
  if (!requires_python) return std::nullopt;
  return expect(*requires_python, &Value::is_string, "project.requires-python", "a string")
      .as_string();
}

}  // namespace dorvy::config
