// The one file that includes the TOML library (toml++), so its heavy header and its types stay
// out of everything else.
#include "config/toml_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

#include "errors.hpp"

// toml++ 3.3 asserts conditions that some invalid documents break (a header such as "[.]"),
// and where NDEBUG is set it has the compiler assume them, which makes such a document
// undefined behaviour. The checks that follow those assertions report the document as
// invalid, so the assertions are left out and nothing is assumed.
#define TOML_ASSERT(expr) static_cast<void>(0)
#ifdef NDEBUG
#undef NDEBUG
#include <toml++/toml.h>
#define NDEBUG
#else
#include <toml++/toml.h>
#endif

namespace dorvy::config {

namespace {

[[noreturn]] void fail(const std::string& source, size_t line, size_t column,
                       const std::string& what) {
  throw TomlError(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what);
}

// The library's own messages for bad bytes differ from place to place, so the whole document is
// checked first and every stray byte gets the same message.
void check_utf8(std::string_view data, const std::string& source) {
  size_t line = 1, column = 1;
  // A leading byte-order mark is no character of the document; the library counts none.
  size_t start = data.substr(0, 3) == "\xef\xbb\xbf" ? 3 : 0;
  for (size_t i = start; i < data.size();) {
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
    if (!valid) fail(source, line, column, "invalid UTF-8 (TOML documents must be UTF-8 text)");
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
}

// Finds nesting beyond kMaxTomlNesting before the library builds it: the library's tables free
// themselves recursively, so a dotted key of a million parts would overflow the stack even when
// the document is refused. The scan follows only the structure (headers, keys, brackets,
// strings, comments); on a document that is not TOML it may lose track, but only after the
// point where the library itself stops.
class NestingScan {
 public:
  NestingScan(std::string_view data, const std::string& source) : data_(data), source_(source) {}

  void run() {
    while (i_ < data_.size()) {
      char c = data_[i_];
      if (c == '#') {
        while (i_ < data_.size() && data_[i_] != '\n') step();
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        step();
        continue;
      }
      if (c == '\n') {
        step();
        if (frames_.empty()) mode_ = Mode::kLineStart;
        continue;
      }
      switch (mode_) {
        case Mode::kLineStart:
          if (c == '[') {
            header();
          } else {
            key(table_level_);
          }
          break;
        case Mode::kKey:
          key(frames_.empty() ? table_level_ : frames_.back().level);
          break;
        case Mode::kValue:
          value();
          break;
        case Mode::kAfterValue:
          after_value(c);
          break;
      }
    }
  }

 private:
  enum class Mode { kLineStart, kKey, kValue, kAfterValue };
  // An open array (its elements' level) or inline table (the level its keys count from).
  struct Frame {
    bool table;
    size_t level;
  };

  void step() {
    auto c = static_cast<unsigned char>(data_[i_]);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++column_;
    }
    ++i_;
  }

  bool at(std::string_view text) const { return data_.substr(i_, text.size()) == text; }

  void check(size_t level) {
    if (level > kMaxTomlNesting) {
      fail(source_, line_, column_,
           "nested more than " + std::to_string(kMaxTomlNesting) +
               " levels deep (dotted keys, arrays and inline tables)");
    }
  }

  void skip_string() {
    const char quote = data_[i_];
    const bool literal = quote == '\'';
    const std::string_view triple = literal ? "'''" : "\"\"\"";
    if (at(triple)) {
      for (int k = 0; k < 3; ++k) step();
      while (i_ < data_.size() && !at(triple)) {
        if (!literal && data_[i_] == '\\' && i_ + 1 < data_.size()) step();
        step();
      }
      // Up to two quotes may stand right before the closing ones.
      for (int k = 0; k < 5 && i_ < data_.size() && data_[i_] == quote; ++k) step();
      return;
    }
    step();
    while (i_ < data_.size() && data_[i_] != quote && data_[i_] != '\n') {
      if (!literal && data_[i_] == '\\' && i_ + 1 < data_.size()) step();
      step();
    }
    if (i_ < data_.size() && data_[i_] == quote) step();
  }

  // Counts the parts of a key up to `stop`; each part is checked where it begins.
  size_t key_parts(size_t base, char stop) {
    size_t parts = 1;
    check(base + parts);
    while (i_ < data_.size() && data_[i_] != stop && data_[i_] != '\n') {
      char c = data_[i_];
      if (c == '"' || c == '\'') {
        skip_string();
        continue;
      }
      if (c == '}' && stop == '=') return parts;  // an empty inline table: no key at all
      if (c == '.') {
        ++parts;
        step();
        check(base + parts);
        continue;
      }
      step();
    }
    return parts;
  }

  void header() {
    step();
    bool array = i_ < data_.size() && data_[i_] == '[';
    if (array) step();
    size_t parts = key_parts(0, ']');
    table_level_ = parts + (array ? 1 : 0);
    check(table_level_);
    mode_ = Mode::kAfterValue;
    while (i_ < data_.size() && data_[i_] == ']') step();
  }

  void key(size_t base) {
    if (data_[i_] == '}') {
      close();
      return;
    }
    size_t parts = key_parts(base, '=');
    if (i_ < data_.size() && data_[i_] == '}') {
      close();
      return;
    }
    if (i_ < data_.size() && data_[i_] == '=') step();
    value_level_ = base + parts;
    mode_ = Mode::kValue;
  }

  void value() {
    char c = data_[i_];
    if (c == ']' || c == '}') {
      close();
      return;
    }
    check(value_level_);
    if (c == '[') {
      step();
      frames_.push_back({false, value_level_ + 1});
      value_level_ = frames_.back().level;
      return;
    }
    if (c == '{') {
      step();
      frames_.push_back({true, value_level_});
      mode_ = Mode::kKey;
      return;
    }
    if (c == '"' || c == '\'') {
      skip_string();
    } else {
      while (i_ < data_.size() &&
             std::string_view(" \t\r\n,]}#").find(data_[i_]) == std::string_view::npos) {
        step();
      }
    }
    mode_ = Mode::kAfterValue;
  }

  void after_value(char c) {
    if (c == ']' || c == '}') {
      close();
      return;
    }
    step();
    if (c != ',' || frames_.empty()) return;
    if (frames_.back().table) {
      mode_ = Mode::kKey;
    } else {
      value_level_ = frames_.back().level;
      mode_ = Mode::kValue;
    }
  }

  void close() {
    step();
    if (!frames_.empty()) frames_.pop_back();
    mode_ = Mode::kAfterValue;
  }

  std::string_view data_;
  const std::string& source_;
  size_t i_ = 0, line_ = 1, column_ = 1;
  Mode mode_ = Mode::kLineStart;
  size_t table_level_ = 0;  // of the table the last header opened
  size_t value_level_ = 0;
  std::vector<Frame> frames_;
};

// Dates and times keep their TOML text, as the library writes it: fractions of a second with
// the digits they need, "Z" for a zero offset.
template <typename When>
Value datetime_value(const When& when) {
  std::ostringstream text;
  text << when;
  return Value::make_datetime(text.str());
}

Value floating_value(double number) {
  if (std::isnan(number)) return Value::make_floating(std::signbit(number) ? "-nan" : "nan");
  if (std::isinf(number)) return Value::make_floating(number < 0 ? "-inf" : "inf");
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  std::string text(buffer, end);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return Value::make_floating(text);
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

Value convert(const toml::node& node);

// The library keeps a table's keys sorted by name; where each key first stands in the text
// gives back the order in which the document defines them.
Value convert_table(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  Table result;
  result.reserve(entries.size());
  for (const auto& [key, node] : entries) result.emplace_back(key->str(), convert(*node));
  return Value(std::move(result));
}

// The nesting scan keeps the recursion here within kMaxTomlNesting levels.
Value convert(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return convert_table(*node.as_table());
    case toml::node_type::array: {
      Array items;
      items.reserve(node.as_array()->size());
      for (const toml::node& item : *node.as_array()) items.push_back(convert(item));
      return Value(std::move(items));
    }
    case toml::node_type::string:
      return Value::make_string(node.as_string()->get());
    case toml::node_type::integer:
      return Value::make_integer(node.as_integer()->get());
    case toml::node_type::floating_point:
      return floating_value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value::make_boolean(node.as_boolean()->get());
    case toml::node_type::date:
      return datetime_value(node.as_date()->get());
    case toml::node_type::time:
      return datetime_value(node.as_time()->get());
    case toml::node_type::date_time:
      return datetime_value(node.as_date_time()->get());
    case toml::node_type::none:
      break;
  }
  return Value(Table{});
}

bool is_integer_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' ||
         c == 'o' || c == '_' || c == '+' || c == '-';
}

// Columns count characters, not bytes.
size_t byte_offset(std::string_view line, size_t column) {
  size_t offset = 0;
  for (size_t seen = 1; offset < line.size() && seen < column; ++seen) {
    ++offset;
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xc0) == 0x80) {
      ++offset;
    }
  }
  return offset;
}

size_t column_at(std::string_view line, size_t offset) {
  size_t column = 1;
  for (size_t i = 0; i < offset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++column;
  }
  return column;
}

std::string_view line_text(std::string_view data, size_t line) {
  size_t start = 0;
  for (size_t n = 1; n < line; ++n) {
    start = data.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  return data.substr(start, data.find('\n', start) - start);
}

// The library quotes what it saw, line breaks included; the message stays one line.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    out += toml_escape(std::string_view(&c, 1));
  }
  return out;
}

// The library reports an integer beyond 64 bits where its text ends; the message names the
// integer (without its underscores) where it begins, as for any other value.
[[noreturn]] void fail_on(const toml::parse_error& error, std::string_view data,
                          const std::string& source) {
  const toml::source_position where = error.source().begin;
  size_t column = where.column;
  std::string what(error.description());
  size_t quote = what.find('\'');
  if (what.find("not representable in 64 bits") != std::string::npos &&
      quote != std::string::npos) {
    std::string_view line = line_text(data, where.line);
    size_t begin = byte_offset(line, column);
    while (begin > 0 && is_integer_char(line[begin - 1])) --begin;
    column = column_at(line, begin);
    std::string token = what.substr(quote + 1, what.find('\'', quote + 1) - quote - 1);
    what = "integer " + token + " does not fit in 64 bits";
  }
  fail(source, where.line, column, one_line(what));
}

}  // namespace

Value read_toml(std::string_view data, const std::string& source) {
  check_utf8(data, source);
  NestingScan(data, source).run();
  toml::table root;
  try {
    root = toml::parse(data, std::string_view(source));
  } catch (const toml::parse_error& error) {
    fail_on(error, data, source);
  }
  return convert_table(root);
}

}  // namespace dorvy::config
