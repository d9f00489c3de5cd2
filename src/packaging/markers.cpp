/*
 * Reads an environment marker into a tree of comparisons, turns the tree back into text, and
 * evaluates it against a set of variables. The parse functions descend from lists to atoms to
 * comparisons over one shared tokenizer, and recurse for parentheses. Where a variable stands on
 * the left, the version clause is normally settled while parsing, so evaluation only tests a value
 * against it. The private Marker constructor then normalises `extra`, renders the text and stores
 * the tree, in that order.
 */
#include "packaging/markers.hpp"

#include "packaging/errors.hpp"
#include "packaging/names.hpp"
#include "packaging/parser.hpp"
#include "packaging/text.hpp"

namespace dorvy::packaging {

namespace detail {

namespace {

// Depth limit for parentheses: 100 nested ones parse and the 101st is refused, which also bounds
// the recursion of format_list and evaluate_list over the finished tree.
constexpr int kMaxDepth = 100;

// Writes `cp` in one to four bytes, e.g. 0x20ac as e2 82 ac. Callers must not pass more than
// 0x10ffff: unquote checks its hexadecimal escapes, and three octal digits reach at most 511.
void append_utf8(std::string& out, uint32_t cp) {
  // Lone surrogates are kept as their three-byte form rather than refused.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The value of a quoted string read as a Python string literal: backslash escapes are
// interpreted; a line break inside the quotes is an error. Returns false with `error` set.
bool unquote(std::string_view token, std::string& out, std::string& error) {
  // Drops the surrounding quotes, which the token must include. On failure `out` keeps the part
  // read so far.
  std::string_view body = token.substr(1, token.size() - 2);
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\n' || c == '\r') {
      error = "Unexpected line break in quoted string";
      return false;
    }
    if (c == '\0') {
      error = "Unexpected null character in quoted string";
      return false;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= body.size()) {
      error = "Unterminated quoted string (it ends in a backslash)";
      return false;
    }
    char e = body[++i];
    switch (e) {
      // A backslash before a line break joins the lines and adds nothing; CR LF counts as one
      // break.
      case '\n':
        break;
      case '\r':
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        break;
      case '\\':
      case '\'':
      case '"':
        out += e;
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
      case 'u':
      case 'U': {
        // The digits are read ahead of `i`, which moves only once all are valid; eight hexadecimal
        // digits still fit 32 bits. "\x41" gives 4 * 16 + 1 = 65, "A".
        size_t digits = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
        uint32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
          int h = i + 1 + k < body.size() ? hex_value(body[i + 1 + k]) : -1;
          if (h < 0) {
            error = "Truncated \\" + std::string(1, e) + " escape in quoted string";
            return false;
          }
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        if (cp > 0x10ffff) {
          error = "Escape beyond the Unicode range in quoted string";
          return false;
        }
        i += digits;
        append_utf8(out, cp);
        break;
      }
      case 'N':
        error = "Named Unicode escapes (\\N{...}) are not supported in quoted strings";
        return false;
      default:
        if (e >= '0' && e <= '7') {
          uint32_t cp = static_cast<uint32_t>(e - '0');
          // Takes at most two more octal digits: "\101" gives (1 * 8 + 0) * 8 + 1 = 65, while
          // "\18" is character 1 followed by the digit 8.
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
               ++k)
            cp = cp * 8 + static_cast<uint32_t>(body[++i] - '0');
          append_utf8(out, cp);
          break;
        }
        // Python keeps an unknown escape as it stands.
        out += '\\';
        out += e;
    }
  }
  return true;
}

// marker_var = VARIABLE | QUOTED_STRING
MarkerVar parse_marker_var(Tokenizer& t) {
  // Alternative spellings are folded into one name here, so "os.name" is stored and looked up as
  // "os_name".
  if (t.check(Token::kVariable)) {
    std::string name(t.consume(Token::kVariable));
    for (char& c : name)
      if (c == '.') c = '_';
    if (name == "python_implementation") name = "platform_python_implementation";
    return {true, std::move(name)};
  }
  if (t.check(Token::kQuotedString)) {
    size_t start = t.position();
    std::string_view token = t.consume(Token::kQuotedString);
    MarkerVar var{false, {}};
    std::string error;
    if (!unquote(token, var.value, error)) t.raise_syntax_error(error, start, t.position());
    return var;
  }
  t.raise_syntax_error("Expected a marker variable or quoted string");
}

// marker_op = IN | NOT WS IN | OP
std::string parse_marker_op(Tokenizer& t) {
  if (t.check(Token::kIn)) {
    t.consume(Token::kIn);
    return "in";
  }
  if (t.check(Token::kNot)) {
    t.consume(Token::kNot);
    t.expect(Token::kWhitespace, "whitespace after 'not'");
    t.expect(Token::kIn, "'in' after 'not'");
    return "not in";
  }
  if (t.check(Token::kOp)) return std::string(t.consume(Token::kOp));
  t.raise_syntax_error(
      "Expected marker operator, one of <=, <, !=, ==, >=, >, ~=, ===, in, not in");
}

// The right-hand text as evaluation will see it, when it does not depend on the environment.
void prepare(MarkerItem& item) {
  // normalize_extra_values calls this again on an item that may already hold a clause, so the old
  // one goes first.
  item.spec.reset();
  if (!item.lhs.is_variable || item.kind == MarkerItem::Kind::kIn ||
      item.kind == MarkerItem::Kind::kNotIn)
    return;
  std::string rhs = item.lhs.value == "extra" ? canonicalize_name(item.rhs.value) : item.rhs.value;
  // Operator and text are joined into one clause, e.g. ">=" and "3.8" into ">=3.8"; when that does
  // not parse, `spec` stays empty and evaluation falls through to compare_strings.
  item.spec = Specifier::try_parse(item.op + rhs);
}

// An extra name compared with `extra` in the first comparison is written in normal form.
void normalize_extra_values(MarkerList& list) {
  // Only the first atom is looked at, and a parenthesised one is left alone. This affects the
  // stored text, not the outcome, since evaluate_item normalises `extra` values anyway.
  MarkerAtom& first = list.atoms.front();
  if (!first.group.empty()) return;
  MarkerItem& item = first.item;
  if (item.lhs.is_variable && item.lhs.value == "extra") {
    item.rhs = {false, canonicalize_name(item.rhs.value)};
  } else if (item.rhs.is_variable && item.rhs.value == "extra") {
    item.lhs = {false, canonicalize_name(item.lhs.value)};
  } else {
    return;
  }
  prepare(item);
}

// marker_item = WS? marker_var WS? marker_op WS? marker_var WS?
MarkerItem parse_marker_item(Tokenizer& t) {
  MarkerItem item;
  t.consume(Token::kWhitespace);
  item.lhs = parse_marker_var(t);
  t.consume(Token::kWhitespace);
  item.op = parse_marker_op(t);
  using Kind = MarkerItem::Kind;
  // "~=" and "===" are not listed and keep Kind::kOther, so they work as version clauses but have
  // no string comparison.
  static const std::pair<std::string_view, Kind> kinds[] = {
      {"in", Kind::kIn},       {"not in", Kind::kNotIn},   {"==", Kind::kEqual},
      {"!=", Kind::kNotEqual}, {"<", Kind::kLess},         {"<=", Kind::kLessEqual},
      {">", Kind::kGreater},   {">=", Kind::kGreaterEqual}};
  for (const auto& [text, kind] : kinds)
    if (item.op == text) item.kind = kind;
  t.consume(Token::kWhitespace);
  item.rhs = parse_marker_var(t);
  t.consume(Token::kWhitespace);
  prepare(item);
  return item;
}

// marker_atom = WS? (LEFT_PARENTHESIS WS? marker WS? RIGHT_PARENTHESIS | marker_item) WS?
MarkerAtom parse_marker_atom(Tokenizer& t, int depth) {
  MarkerAtom atom;
  t.consume(Token::kWhitespace);
  if (t.check(Token::kLeftParenthesis)) {
    const size_t open = t.position();
    if (depth + 1 > kMaxDepth) t.raise_syntax_error("Marker nested too deeply", open, open);
    enclosed(t, Token::kLeftParenthesis, Token::kRightParenthesis, [&] {
      t.consume(Token::kWhitespace);
      // A non-empty `group` marks the atom as parenthesised; `item` then keeps its defaults and
      // must not be read.
      atom.group.push_back(parse_marker(t, depth + 1));
      t.consume(Token::kWhitespace);
    });
  } else {
    atom.item = parse_marker_item(t);
  }
  t.consume(Token::kWhitespace);
  return atom;
}

std::string serialize(const MarkerVar& var) {
  return var.is_variable ? var.value : "\"" + var.value + "\"";
}

std::string format_list(const MarkerList& list, bool first);

std::string format_atom(const MarkerAtom& atom, bool first) {
  if (atom.group.empty())
    return serialize(atom.item.lhs) + " " + atom.item.op + " " + serialize(atom.item.rhs);
  return format_list(atom.group.front(), first);
}

// Parentheses that group a whole marker are dropped; nested ones are kept, however many were
// written, so the text keeps its meaning.
std::string format_list(const MarkerList& list, bool first) {
  // A single atom passes `first` on unchanged, so redundant parentheses vanish: with comparisons
  // a, b and c, "((a or b))" becomes "a or b", while "(a or b) and c" keeps its pair.
  if (list.atoms.size() == 1) return format_atom(list.atoms.front(), first);
  std::string out = first ? "" : "(";
  for (size_t i = 0; i < list.atoms.size(); ++i) {
    if (i) out += list.is_or[i - 1] ? " or " : " and ";
    out += format_atom(list.atoms[i], false);
  }
  if (!first) out += ")";
  return out;
}

const std::string& lookup(const MarkerEnvironment& env, const std::string& key) {
  static const std::string empty;
  auto it = env.find(key);
  if (it != env.end()) return it->second;
  if (key == "extra") return empty;
  throw UndefinedEnvironmentName("'" + key + "' does not exist in evaluation environment.");
}

// `in` searches for `lhs` inside `rhs`, so an empty `lhs` is always found. The ordering operators
// compare character by character: "3.11" sorts before "3.8".
bool compare_strings(const std::string& lhs, const MarkerItem& item, const std::string& rhs) {
  using Kind = MarkerItem::Kind;
  switch (item.kind) {
    case Kind::kIn:
      return rhs.find(lhs) != std::string::npos;
    case Kind::kNotIn:
      return rhs.find(lhs) == std::string::npos;
    case Kind::kEqual:
      return lhs == rhs;
    case Kind::kNotEqual:
      return lhs != rhs;
    case Kind::kLess:
      return lhs < rhs;
    case Kind::kLessEqual:
      return lhs <= rhs;
    case Kind::kGreater:
      return lhs > rhs;
    case Kind::kGreaterEqual:
      return lhs >= rhs;
    case Kind::kOther:
      break;
  }
  throw UndefinedComparison("Undefined comparison '" + item.op + "' between '" + lhs + "' and '" +
                            rhs + "'.");
}

bool evaluate_item(const MarkerItem& item, const MarkerEnvironment& env) {
  std::string lhs, rhs;
  const std::string* key;
  if (item.lhs.is_variable) {
    key = &item.lhs.value;
    lhs = lookup(env, *key);
    rhs = item.rhs.value;
  } else {
    key = &item.rhs.value;
    lhs = item.lhs.value;
    rhs = lookup(env, *key);
  }
  // Extra names compare in their normalised form.
  if (*key == "extra") {
    lhs = canonicalize_name(lhs);
    rhs = canonicalize_name(rhs);
  }
  if (item.lhs.is_variable) {
    if (item.spec) return item.spec->contains(Version(lhs), true);
  } else if (item.kind != MarkerItem::Kind::kIn && item.kind != MarkerItem::Kind::kNotIn) {
    // The right-hand side is a variable here, so its clause can only be formed now. "3.8" <=
    // python_version with 3.11 tests 3.8 against "<=3.11" and holds, which a string comparison
    // would deny.
    if (auto spec = Specifier::try_parse(item.op + rhs)) return spec->contains(Version(lhs), true);
  }
  return compare_strings(lhs, item, rhs);
}

// Every comparison is made, even where the outcome is already known, so that an error in any
// of them is reported.
bool evaluate_list(const MarkerList& list, const MarkerEnvironment& env) {
  bool any_group = false;
  bool group = true;
  for (size_t i = 0; i < list.atoms.size(); ++i) {
    // `and` binds tighter than `or`: each `or` closes the running group into `any_group` and
    // starts a new one. For "false or true and true" the first group gives false, the second true,
    // and the result is true.
    if (i && list.is_or[i - 1]) {
      any_group = any_group || group;
      group = true;
    }
    const MarkerAtom& atom = list.atoms[i];
    // The value is computed before it is combined, because `group && evaluate_item(...)` would
    // skip the call once `group` is false.
    bool value =
        atom.group.empty() ? evaluate_item(atom.item, env) : evaluate_list(atom.group.front(), env);
    group = group && value;
  }
  return any_group || group;
}

}  // namespace

// marker = marker_atom (BOOLOP marker_atom)*
MarkerList parse_marker(Tokenizer& t, int depth) {
  MarkerList list;
  // `atoms` is never empty, which normalize_extra_values relies on, and `is_or` ends up one entry
  // shorter.
  list.atoms.push_back(parse_marker_atom(t, depth));
  while (t.check(Token::kBoolOp)) {
    list.is_or.push_back(t.consume(Token::kBoolOp) == "or");
    list.atoms.push_back(parse_marker_atom(t, depth));
  }
  return list;
}

}  // namespace detail

Marker::Marker(std::string_view text) try {
  detail::Tokenizer t(text);
  detail::MarkerList list = detail::parse_marker(t);
  // parse_marker stops at the first token that is no `and` or `or`, so leftover text must be
  // refused here.
  t.expect(detail::Token::kEnd, "end of marker expression");
  *this = Marker(std::move(list));
} catch (const detail::SyntaxError& e) {
  throw InvalidMarker(e.what());
}

// Normalising comes first, so that text and tree agree; the tree is moved last, since format_list
// still reads it. Copies of a Marker share the one const tree.
Marker::Marker(detail::MarkerList list) {
  detail::normalize_extra_values(list);
  text_ = detail::format_list(list, true);
  list_ = std::make_shared<const detail::MarkerList>(std::move(list));
}

std::string Marker::str() const { return text_; }

bool Marker::evaluate(const MarkerEnvironment& environment) const {
  return detail::evaluate_list(*list_, environment);
}

}  // namespace dorvy::packaging
