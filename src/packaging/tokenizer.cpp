/*
 * Matches tokens on demand: the parser names the token it wants at the current position, and no
 * token list is built in advance. match finds the length, consume takes the token if it is there,
 * and expect raises a SyntaxError if it is not. Both advance position_ by the matched length, so
 * the order of calls in the parser decides how the same characters are read.
 */
#include "packaging/tokenizer.hpp"

#include "packaging/parser.hpp"
#include "packaging/text.hpp"

namespace dorvy::packaging::detail {

namespace {

// Word characters as a regular expression's \b sees them; any non-ASCII byte counts as part
// of a word, which is right for letters, the usual case.
bool is_word(char c) { return is_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// Off either end of the text counts as no word character, so a word may begin at the start and
// finish at the end. Between two blanks there is no boundary.
bool boundary(std::string_view s, size_t pos) {
  bool before = pos > 0 && is_word(s[pos - 1]);
  bool after = pos < s.size() && is_word(s[pos]);
  return before != after;
}

// A keyword at `pos` with a word boundary on both sides.
size_t word_at(std::string_view s, size_t pos, std::string_view word) {
  // The first test refuses the "or" in "xor", the one after the word refuses the "or" in "order".
  if (!boundary(s, pos) || s.substr(pos, word.size()) != word) return Tokenizer::kNoMatch;
  return boundary(s, pos + word.size()) ? word.size() : Tokenizer::kNoMatch;
}

size_t variable_at(std::string_view s, size_t pos) {
  if (!boundary(s, pos)) return Tokenizer::kNoMatch;
  // "[._]" stands for either separator.
  static constexpr std::string_view names[] = {"python_version",
                                               "python_full_version",
                                               "os[._]name",
                                               "sys[._]platform",
                                               "platform_release",
                                               "platform_system",
                                               "platform[._]version",
                                               "platform[._]machine",
                                               "platform[._]python_implementation",
                                               "python_implementation",
                                               "implementation_name",
                                               "implementation_version",
                                               "extra"};
  for (std::string_view name : names) {
    size_t i = 0, j = pos;
    bool ok = true;
    while (i < name.size()) {
      // Four pattern characters stand for one of the source, so the two indexes move apart:
      // "os.name" and "os_name" both match with length 7.
      if (name.substr(i, 4) == "[._]") {
        if (j >= s.size() || (s[j] != '.' && s[j] != '_')) {
          ok = false;
          break;
        }
        i += 4;
        ++j;
        continue;
      }
      if (j >= s.size() || s[j] != name[i]) {
        ok = false;
        break;
      }
      ++i;
      ++j;
    }
    // The boundary keeps "extra" from matching the start of "extras"; the search then goes on with
    // the next name.
    if (ok && boundary(s, j)) return j - pos;
  }
  return Tokenizer::kNoMatch;
}

size_t identifier_at(std::string_view s, size_t pos) {
  if (pos >= s.size() || !is_alnum(s[pos]) || !boundary(s, pos)) return Tokenizer::kNoMatch;
  size_t end = pos + 1;
  while (end < s.size() && (is_alnum(s[end]) || s[end] == '.' || s[end] == '_' || s[end] == '-'))
    ++end;
  // The name ends at a word boundary: give back trailing separators.
  for (; end > pos; --end)
    if (boundary(s, end)) return end - pos;
  // Reached when a name runs straight into a non-ASCII byte, which counts as part of the word:
  // after a single letter there is then no boundary to stop at. An underscore is a word character
  // too, so "foo_" matches whole while "foo-" matches as "foo".
  return Tokenizer::kNoMatch;
}

}  // namespace

size_t Tokenizer::match(Token token) const {
  // The entry is valid for one token at one position, so advancing makes it stale without a reset.
  // A failed match is remembered as well.
  if (cached_position_ == position_ && cached_token_ == token) return cached_length_;
  cached_token_ = token;
  cached_position_ = position_;
  cached_length_ = match_uncached(token);
  return cached_length_;
}

size_t Tokenizer::match_uncached(Token token) const {
  const std::string_view s = source_;
  const size_t pos = position_;
  const size_t left = s.size() - pos;
  auto single = [&](char c) { return (left > 0 && s[pos] == c) ? 1 : kNoMatch; };
  switch (token) {
    case Token::kLeftParenthesis:
      return single('(');
    case Token::kRightParenthesis:
      return single(')');
    case Token::kLeftBracket:
      return single('[');
    case Token::kRightBracket:
      return single(']');
    case Token::kSemicolon:
      return single(';');
    case Token::kComma:
      return single(',');
    case Token::kAt:
      return single('@');
    case Token::kQuotedString: {
      if (left == 0 || (s[pos] != '\'' && s[pos] != '"')) return kNoMatch;
      // The string ends at the next quote of the kind that opened it; the other kind may occur
      // inside, and there are no escapes. "it's" in double quotes has length 6.
      size_t close = s.find(s[pos], pos + 1);
      return close == std::string_view::npos ? kNoMatch : close + 1 - pos;
    }
    case Token::kOp:
      // Longer operators come first, or "<=" would be taken as "<". Unlike in scan_specifier, no
      // version has to follow that could rule out a short match.
      for (std::string_view op : {"===", "==", "~=", "!=", "<=", ">=", "<", ">"})
        if (s.substr(pos, op.size()) == op) return op.size();
      return kNoMatch;
    case Token::kBoolOp: {
      size_t n = word_at(s, pos, "or");
      return n != kNoMatch ? n : word_at(s, pos, "and");
    }
    case Token::kIn:
      return word_at(s, pos, "in");
    case Token::kNot:
      return word_at(s, pos, "not");
    case Token::kVariable:
      return variable_at(s, pos);
    case Token::kSpecifier: {
      size_t n = scan_specifier(s, pos);
      // Zero is a real length for kEnd, so the scanner's zero has to be turned into kNoMatch.
      return n == 0 ? kNoMatch : n;
    }
    case Token::kUrl: {
      // Stops only at a space or tab, so ";" and line breaks become part of the URL.
      size_t end = pos;
      while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
      return end == pos ? kNoMatch : end - pos;
    }
    case Token::kIdentifier:
      return identifier_at(s, pos);
    case Token::kWhitespace: {
      size_t end = pos;
      while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) ++end;
      return end == pos ? kNoMatch : end - pos;
    }
    case Token::kEnd:
      // As a regular expression's "$": the end, or just before a final line break.
      return (left == 0 || (left == 1 && s[pos] == '\n')) ? 0 : kNoMatch;
  }
  return kNoMatch;
}

// An absent token leaves the position alone and gives an empty view, which suits optional
// whitespace. kEnd gives an empty view too, so a caller that must tell the cases apart has to test
// first.
std::string_view Tokenizer::consume(Token token) {
  size_t n = match(token);
  if (n == kNoMatch) return {};
  std::string_view text = source_.substr(position_, n);
  position_ += n;
  return text;
}

// Like consume, but an absent token raises with `expected` in the message, so a return means that
// the token was there.
std::string_view Tokenizer::expect(Token token, std::string_view expected) {
  size_t n = match(token);
  if (n == kNoMatch) raise_syntax_error("Expected " + std::string(expected));
  std::string_view text = source_.substr(position_, n);
  position_ += n;
  return text;
}

void Tokenizer::raise_syntax_error(const std::string& message, size_t span_start,
                                   size_t span_end) const {
  // Columns count characters, not bytes, so the caret sits under the right place.
  auto column = [&](size_t byte) {
    size_t col = 0;
    // Continuation bytes are skipped, so a two-byte letter before the fault moves the caret by one
    // column.
    for (size_t i = 0; i < byte && i < source_.size(); ++i)
      if ((static_cast<unsigned char>(source_[i]) & 0xc0) != 0x80) ++col;
    return col;
  };
  // The span must not end before it starts, or the unsigned difference would wrap. Columns 2 and 8
  // give two blanks, six tildes and the caret, all behind the same four blanks as the source line.
  size_t start = column(span_start), end = column(span_end);
  std::string text = message + "\n    " + std::string(source_) + "\n    " +
                     std::string(start, ' ') + std::string(end - start, '~') + "^";
  throw SyntaxError(text);
}

}  // namespace dorvy::packaging::detail
