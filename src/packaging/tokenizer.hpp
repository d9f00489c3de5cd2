// The one tokenizer behind the marker and requirement grammars. The parser asks for the token
// it expects at the current position; a syntax error names the source with a caret under the
// position.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dorvy::packaging::detail {

// A fault in the grammar, its message holding the source with a caret under the fault. Marker
// and Requirement raise it as their own error kind.
struct SyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Token {
  kLeftParenthesis,
  kRightParenthesis,
  kLeftBracket,
  kRightBracket,
  kSemicolon,
  kComma,
  kQuotedString,
  kOp,
  kBoolOp,
  kIn,
  kNot,
  kVariable,
  kSpecifier,
  kAt,
  kUrl,
  kIdentifier,
  kWhitespace,
  kEnd,
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : source_(source) {}

  static constexpr size_t kNoMatch = std::string_view::npos;
  // Length of the token at the current position, kNoMatch when it is not there.
  size_t match(Token token) const;
  bool check(Token token) const { return match(token) != kNoMatch; }
  // Reads the token if it is there; returns its text (empty if not).
  std::string_view consume(Token token);
  // Reads the token or raises "Expected <expected>".
  std::string_view expect(Token token, std::string_view expected);

  size_t position() const { return position_; }
  std::string_view source() const { return source_; }

  // Raises SyntaxError with the message, the source, and "~" under [span_start, span_end) and
  // "^" at span_end.
  [[noreturn]] void raise_syntax_error(const std::string& message, size_t span_start,
                                       size_t span_end) const;
  [[noreturn]] void raise_syntax_error(const std::string& message) const {
    raise_syntax_error(message, position_, position_);
  }

 private:
  size_t match_uncached(Token token) const;

  std::string_view source_;
  size_t position_ = 0;
  // The grammar asks for a token and then reads it: the last answer is kept for the read.
  mutable Token cached_token_ = Token::kEnd;
  mutable size_t cached_position_ = kNoMatch;
  mutable size_t cached_length_ = 0;
};

}  // namespace dorvy::packaging::detail
