/*
 * Builds values, finds table entries and writes values back as TOML text. Scalars other than
 * strings hold their TOML form from construction on, so writing them is a plain copy, while
 * strings are quoted and escaped only on output. Arrays and tables are written by recursion, so
 * stack use grows with their nesting.
 */
#include "config/value.hpp"

#include <cstdio>

#include "text.hpp"

namespace dorvy::config {

Value Value::make_string(std::string text) { return Value(Kind::kString, std::move(text)); }
Value Value::make_integer(std::int64_t number) {
  return Value(Kind::kInteger, std::to_string(number));
}
Value Value::make_floating(std::string toml) { return Value(Kind::kFloating, std::move(toml)); }
Value Value::make_boolean(bool flag) { return Value(Kind::kBoolean, flag ? "true" : "false"); }
Value Value::make_datetime(std::string toml) { return Value(Kind::kDatetime, std::move(toml)); }
Value::Value(Array items) : kind_(Kind::kArray), items_(std::move(items)) {}
Value::Value(Table entries) : kind_(Kind::kTable), entries_(std::move(entries)) {}

// Linear search in document order, so the first of two equal names wins. The pointer leads into
// this value's own entries and is valid only while they stay in place.
const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::kTable) return nullptr;
  for (const auto& [name, value] : entries_) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string toml_escape(std::string_view text) {
  std::string out;
  // Unsigned, so that the bytes of multi-byte UTF-8 characters lie above 0x7f and are copied
  // unchanged; where char is signed they would be negative and pass the test for control
  // characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string toml_quote(std::string_view text) { return "\"" + toml_escape(text) + "\""; }

namespace {

bool is_bare_key(std::string_view key) {
  // TOML allows an empty key only in quotes.
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string Value::toml() const {
  switch (kind_) {
    case Kind::kString:
      return toml_quote(scalar_);
    case Kind::kArray:
      return "[" + join(items_, ", ", &Value::toml) + "]";
    case Kind::kTable:
      if (entries_.empty()) return "{}";
      return "{ " +
             join(entries_, ", ",
                  [](const auto& entry) {
                    const auto& [key, value] = entry;
                    // A key such as a.b has to be quoted, or it would read back as b inside a.
                    return (is_bare_key(key) ? key : toml_quote(key)) + " = " + value.toml();
                  }) +
             " }";
    default:
      return scalar_;
  }
}

std::string Value::text() const { return kind_ == Kind::kString ? scalar_ : toml(); }

bool operator==(const Value& a, const Value& b) {
  // Scalars compare by kind and text, so the integer 1 differs from the string "1", and "nan"
  // equals "nan". Tables with the same entries in another order are unequal.
  return a.kind_ == b.kind_ && a.scalar_ == b.scalar_ && a.items_ == b.items_ &&
         a.entries_ == b.entries_;
}

}  // namespace dorvy::config
