#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tsl/ordered_map.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>
#include <toml.hpp>

#include "errors.hpp"

namespace dorvy::config {

namespace {

using TomlValue = toml::basic_value<toml::discard_comments, tsl::ordered_map, std::vector>;

// ---- reading -------------------------------------------------------------------------------

std::string os_message(const std::string& what, const std::filesystem::path& path, int error) {
  return "cannot " + what + " " + path.string() + ": " + std::strerror(error);
}

[[noreturn]] void throw_os_error(const std::string& what, const std::filesystem::path& path,
                                 int error) {
  if (error == ENOENT) throw FileNotFoundError(os_message(what, path, error));
  throw OSError(os_message(what, path, error));
}

// The whole file as bytes; the descriptor is closed whatever happens.
std::string read_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error("open", path, errno);
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw_os_error("read", path, error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The reader checks UTF-8 only inside strings; a stray byte elsewhere would be reported as some
// unrelated syntax error, so the whole document is checked first.
void check_utf8(const std::string& data, const std::string& source) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < data.size();) {
    auto c = static_cast<unsigned char>(data[i]);
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xe  ? 3
                    : (c >> 3) == 0x1e ? 4
                                       : 0;
    bool valid = length != 0 && i + length <= data.size();
    char32_t code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(data[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid &&
        (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)) {
      valid = false;
    }
    if (!valid) {
      throw TomlError(source + ":" + std::to_string(line) + ":" + std::to_string(column) +
                      ": invalid UTF-8 (TOML documents must be UTF-8 text)");
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
}

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// toml11 formats its errors as a multi-line picture; this makes one line of it:
// "<source>:<line>:<column>: <what went wrong>: <what was expected there>".
std::string describe_syntax_error(const toml::syntax_error& error, const std::string& source) {
  std::istringstream lines(error.what());
  std::string line, headline, note;
  unsigned long line_number = error.location().line();
  unsigned long column = error.location().column();
  unsigned long current_line = 0;
  size_t code_start = 0;
  bool first = true;
  while (std::getline(lines, line)) {
    if (first) {
      first = false;
      headline = line;
      if (headline.rfind("[error] ", 0) == 0) headline.erase(0, 8);
      // Drop the name of the parsing function, "toml::parse_key_value_pair: ".
      size_t colon = headline.find(": ");
      if (colon != std::string::npos && headline.find(' ') > colon) headline.erase(0, colon + 2);
      continue;
    }
    size_t bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    std::string left = trim(std::string_view(line).substr(0, bar));
    std::string right = line.substr(bar + 3);
    if (!left.empty() && left.find_first_not_of("0123456789") == std::string::npos) {
      current_line = std::stoul(left);
      code_start = bar + 3;
      continue;
    }
    size_t mark = line.find_first_of("^~", bar + 3);
    if (left.empty() && current_line != 0 && mark != std::string::npos) {
      line_number = current_line;
      column = mark >= code_start ? mark - code_start + 1 : 1;
      size_t text = line.find_first_not_of("^~-", mark);
      note = text == std::string::npos ? "" : trim(std::string_view(line).substr(text));
    }
  }
  std::string message =
      source + ":" + std::to_string(line_number) + ":" + std::to_string(column) + ": " + headline;
  if (!note.empty() && note != "here") message += " (" + note + ")";
  return message;
}

// The reader silently clamps an integer beyond 64 bits to the largest one; TOML demands an
// error, so the integer's own text is read again.
void check_integer_range(const TomlValue& value, const std::string& source) {
  const toml::source_location where = value.location();
  if (where.column() == 0 || where.column() > where.line_str().size()) return;
  std::string token = where.line_str().substr(where.column() - 1, where.region());
  std::erase(token, '_');
  std::string_view digits = token;
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
    digits.remove_prefix(2);
  }
  std::string number = (negative ? "-" : "") + std::string(digits);
  std::int64_t parsed = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed, base);
  if (error == std::errc::result_out_of_range) {
    throw TomlError(source + ":" + std::to_string(where.line()) + ":" +
                    std::to_string(where.column()) + ": integer " + token +
                    " does not fit in 64 bits");
  }
}

Value convert(const TomlValue& value, const std::string& source) {
  switch (value.type()) {
    case toml::value_t::string:
      return Value::make_string(value.as_string().str);
    case toml::value_t::integer:
      check_integer_range(value, source);
      return Value::make_integer(value.as_integer());
    case toml::value_t::floating: {
      double number = value.as_floating();
      if (std::isnan(number)) return Value::make_floating(std::signbit(number) ? "-nan" : "nan");
      if (std::isinf(number)) return Value::make_floating(number < 0 ? "-inf" : "inf");
      char buffer[64];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
      std::string text(buffer, end);
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return Value::make_floating(text);
    }
    case toml::value_t::boolean:
      return Value::make_boolean(value.as_boolean());
    case toml::value_t::offset_datetime:
    case toml::value_t::local_datetime:
    case toml::value_t::local_date:
    case toml::value_t::local_time: {
      std::ostringstream out;
      switch (value.type()) {
        case toml::value_t::offset_datetime:
          out << value.as_offset_datetime();
          break;
        case toml::value_t::local_datetime:
          out << value.as_local_datetime();
          break;
        case toml::value_t::local_date:
          out << value.as_local_date();
          break;
        default:
          out << value.as_local_time();
          break;
      }
      return Value::make_datetime(out.str());
    }
    case toml::value_t::array: {
      Array items;
      for (const auto& item : value.as_array()) items.push_back(convert(item, source));
      return Value(std::move(items));
    }
    case toml::value_t::table: {
      Table entries;
      for (const auto& [key, item] : value.as_table())
        entries.emplace_back(key, convert(item, source));
      return Value(std::move(entries));
    }
    default:
      return Value(Table{});
  }
}

Value parse_document(const std::string& data, const std::string& source) {
  check_utf8(data, source);
  std::istringstream in(data);
  try {
    return convert(toml::parse<toml::discard_comments, tsl::ordered_map, std::vector>(in, source),
                   source);
  } catch (const toml::syntax_error& error) {
    throw TomlError(describe_syntax_error(error, source));
  } catch (const toml::exception& error) {
    throw TomlError(source + ": " + error.what());
  }
}

// ---- lookups -------------------------------------------------------------------------------

const char* kind_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::string:
      return "a string";
    case Value::Kind::integer:
      return "an integer";
    case Value::Kind::floating:
      return "a float";
    case Value::Kind::boolean:
      return "a boolean";
    case Value::Kind::datetime:
      return "a date or time";
    case Value::Kind::array:
      return "an array";
    case Value::Kind::table:
      return "a table";
  }
  return "a value";
}

// `path` must be a table; it is one of the top-level tables the properties need.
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

const Value& required_key(const Value& table, const char* table_name, const char* key) {
  const Value* value = table.find(key);
  if (!value) {
    throw KeyError(
        key, std::string("pyproject.toml has no '") + key + "' in its [" + table_name + "] table");
  }
  return *value;
}

[[noreturn]] void wrong_kind(const std::string& path, const char* expected, const Value& value) {
  throw AssertionError(value.toml(), path + " in pyproject.toml must be " + expected + ", got " +
                                         kind_name(value) + ": " + value.toml());
}

const Value& expect(const Value& value, bool (Value::*test)() const, const std::string& path,
                    const char* expected) {
  if (!(value.*test)()) wrong_kind(path, expected, value);
  return value;
}

std::optional<Value> optional_entry(const Value& table, const char* key) {
  const Value* value = table.find(key);
  if (!value) return std::nullopt;
  return *value;
}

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
    : _data(parse_document(read_bytes(file), file.string())) {}

ProjectConfig::ProjectConfig(Bytes bytes) : _data(parse_document(bytes.data, "<bytes>")) {}

std::filesystem::path ProjectConfig::_find_pyproject() {
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      throw OSError(std::string("cannot determine the working directory: ") + std::strerror(errno));
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  for (std::filesystem::path directory = cwd;; directory = directory.parent_path()) {
    auto candidate = directory / "pyproject.toml";
    if (entry_exists(candidate)) return candidate;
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

Table ProjectConfig::dorvy() const {
  const Value* table = required_table(_data, "tool").find("dorvy");
  if (!table) return Table{};
  return expect(*table, &Value::is_table, "tool.dorvy", "a table").as_table();
}

std::optional<Table> ProjectConfig::extras() const {
  const Value* groups = required_table(_data, "project").find("optional-dependencies");
  if (!groups) return std::nullopt;
  return expect(*groups, &Value::is_table, "project.optional-dependencies", "a table").as_table();
}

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
