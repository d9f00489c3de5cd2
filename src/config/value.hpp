// A TOML value as ProjectConfig hands it on: it keeps its kind, and tables keep document order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvy::config {

class Value;
using Array = std::vector<Value>;
using Table = std::vector<std::pair<std::string, Value>>;  // in document order

class Value {
 public:
  enum class Kind { kString, kInteger, kFloating, kBoolean, kDatetime, kArray, kTable };

  // An empty table, as an absent TOML section reads.
  Value() : Value(Table{}) {}
  static Value make_string(std::string text);
  static Value make_integer(std::int64_t number);
  // `toml` is the value's TOML text form (such as "1.5", "inf", "1979-05-27T07:32:00Z").
  static Value make_floating(std::string toml);
  static Value make_boolean(bool flag);
  static Value make_datetime(std::string toml);
  Value(Array items);
  Value(Table entries);

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_table() const { return kind_ == Kind::kTable; }

  // Preconditions: the matching is_*() holds.
  const std::string& as_string() const { return scalar_; }
  const Array& as_array() const { return items_; }
  const Table& as_table() const { return entries_; }

  // The entry `key` of a table, or nullptr when absent (or when this is no table).
  const Value* find(std::string_view key) const;

  // The TOML text form: strings quoted and escaped, arrays and tables inline.
  std::string toml() const;
  // How the value is shown as text: a string as it is, any other kind in its TOML form.
  std::string text() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Value(Kind kind, std::string scalar) : kind_(kind), scalar_(std::move(scalar)) {}

  Kind kind_;
  std::string scalar_;  // the string itself, or the TOML form of other scalars
  Array items_;
  Table entries_;
};

// A string as TOML writes it in a basic string, with quotes.
std::string toml_quote(std::string_view text);
// The same without the quotes: the content of a basic string.
std::string toml_escape(std::string_view text);

}  // namespace dorvy::config
