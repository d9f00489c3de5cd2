// The one tokenizer behind the marker and requirement grammars. The parser asks for the token
// it expects at the current position; a syntax error names the source with a caret under the
// position.
#pragma once

#include <string>
#include <string_view>

namespace dorvy::packaging::detail {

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

  // Raises InvalidMarker (InvalidRequirement in a requirement) with the message, the source,
  // and "~" under [span_start, span_end) and "^" at span_end.
  [[noreturn]] void raise_syntax_error(const std::string& message, size_t span_start,
                                       size_t span_end) const;
  [[noreturn]] void raise_syntax_error(const std::string& message) const {
    raise_syntax_error(message, position_, position_);
  }

  // Which error kind a syntax error is raised as.
  bool in_requirement = false;
  // Guards the recursion of parenthesised markers.
  int depth = 0;

 private:
  size_t match_uncached(Token token) const;

  std::string_view source_;
  size_t position_ = 0;
  // The grammar asks for a token and then reads it: the last answer is kept for the read.
  mutable Token cached_token_ = Token::kEnd;
  mutable size_t cached_position_ = kNoMatch;
  mutable size_t cached_length_ = 0;
};

// The name a syntax error gives a closing token.
constexpr std::string_view closing_name(Token close) {
  return close == Token::kRightBracket ? "RIGHT_BRACKET" : "RIGHT_PARENTHESIS";
}

// A part of the grammar that may stand between `open` and `close` (brackets or parentheses):
// reads `open` when it is there, then whatever `body` reads, then the `close` that an `open`
// asks for. A missing `close` is a syntax error marked from the `open` to where it was due.
template <typename Body>
void enclosed(Tokenizer& t, Token open, Token close, Body body) {
  const size_t open_position = t.position();
  const bool opened = t.check(open);
  if (opened) t.consume(open);
  body();
  if (!opened) return;
  if (!t.check(close)) {
    t.raise_syntax_error("Expected closing " + std::string(closing_name(close)), open_position,
                         t.position());
  }
  t.consume(close);
}

}  // namespace dorvy::packaging::detail
