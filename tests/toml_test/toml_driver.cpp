// Reads a TOML document on standard input and writes what dorvy's reader makes of it as
// toml-test's tagged JSON on standard output: every scalar is {"type": ..., "value": ...}.
// A document the reader refuses gives its message on standard error and exit status 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "config/toml_reader.hpp"
#include "config/value.hpp"
#include "errors.hpp"
#include "text.hpp"

using dorvy::config::Value;

namespace {

// TOML's escapes in a basic string are all JSON escapes too.
std::string json_string(const std::string& text) { return dorvy::config::toml_quote(text); }

// Dates and times are kept as text; which of toml-test's four kinds one is shows in its form.
const char* datetime_type(const std::string& text) {
  bool has_date = text.size() >= 10 && text[4] == '-';
  if (!has_date) return "time-local";
  if (text.size() == 10) return "date-local";
  char last = text.back();
  bool offset = last == 'Z' || text.find_first_of("+-", 19) != std::string::npos;
  return offset ? "datetime" : "datetime-local";
}

std::string tagged(const char* type, const std::string& value) {
  return std::string("{\"type\":\"") + type + "\",\"value\":" + json_string(value) + "}";
}

std::string render(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kTable:
      return "{" +
             dorvy::join(value.as_table(), ",",
                         [](const auto& entry) {
                           return json_string(entry.first) + ":" + render(entry.second);
                         }) +
             "}";
    case Value::Kind::kArray:
      return "[" + dorvy::join(value.as_array(), ",", render) + "]";
    case Value::Kind::kString:
      return tagged("string", value.as_string());
    case Value::Kind::kInteger:
      return tagged("integer", value.toml());
    case Value::Kind::kFloating:
      return tagged("float", value.toml());
    case Value::Kind::kBoolean:
      return tagged("bool", value.toml());
    case Value::Kind::kDatetime:
      return tagged(datetime_type(value.toml()), value.toml());
  }
  return "null";
}

}  // namespace

int main() {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  try {
    std::fputs((render(dorvy::config::read_toml(data, "<stdin>")) + "\n").c_str(), stdout);
  } catch (const dorvy::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}
