/*
 * Reads a dependency specifier by recursive descent over one Tokenizer and can write it back as
 * text. The constructor takes the name, then the extras, then either a URL or version clauses,
 * then an optional marker. The tokenizer's position is the state the parse helpers share: each
 * picks up where the last one stopped, so their order is the grammar. The URL check and the
 * building of the SpecifierSet and Marker wait until the end token has matched, so a grammar fault
 * is reported before a bad URL or a bad clause.
 */
#include "packaging/requirements.hpp"

#include <algorithm>

#include <arpa/inet.h>

#include "packaging/errors.hpp"
#include "packaging/parser.hpp"
#include "packaging/text.hpp"

namespace dorvy::packaging {

namespace {

using detail::is_alnum;
using detail::is_alpha;
using detail::Token;
using detail::Tokenizer;

// extras = (LEFT_BRACKET WS? (IDENTIFIER (WS? COMMA WS? IDENTIFIER)*)? WS? RIGHT_BRACKET)?
std::vector<std::string> parse_extras(Tokenizer& t) {
  std::vector<std::string> extras;
  // Without a bracket nothing is consumed, and the caller goes on from the same position.
  if (!t.check(Token::kLeftBracket)) return extras;
  detail::enclosed(t, Token::kLeftBracket, Token::kRightBracket, [&] {
    t.consume(Token::kWhitespace);
    if (t.check(Token::kIdentifier)) {
      extras.emplace_back(t.consume(Token::kIdentifier));
      for (;;) {
        t.consume(Token::kWhitespace);
        // Without this test "[a b]" would leave the loop as if the list had ended after "a", and
        // the message would not mention the comma.
        if (t.check(Token::kIdentifier)) t.raise_syntax_error("Expected comma between extra names");
        if (!t.check(Token::kComma)) break;
        t.consume(Token::kComma);
        t.consume(Token::kWhitespace);
        // A comma commits to another name, so "[a,]" fails here.
        extras.emplace_back(t.expect(Token::kIdentifier, "extra name after comma"));
      }
    }
    t.consume(Token::kWhitespace);
  });
  return extras;
}

// version_many = (SPECIFIER WS? (COMMA WS? version_many)?)?
std::string parse_version_many(Tokenizer& t) {
  std::string specifiers;
  // Blanks between clauses are dropped: ">=1.0 , <2" becomes ">=1.0,<2". A trailing comma is
  // admitted, so ">=1," comes back with its comma, and SpecifierSet later skips the empty clause
  // after it.
  while (t.check(Token::kSpecifier)) {
    specifiers += t.consume(Token::kSpecifier);
    t.consume(Token::kWhitespace);
    if (!t.check(Token::kComma)) break;
    specifiers += t.consume(Token::kComma);
    t.consume(Token::kWhitespace);
  }
  return specifiers;
}

// specifier = LEFT_PARENTHESIS WS? version_many WS? RIGHT_PARENTHESIS | WS? version_many WS?
std::string parse_specifier(Tokenizer& t) {
  std::string specifiers;
  detail::enclosed(t, Token::kLeftParenthesis, Token::kRightParenthesis, [&] {
    t.consume(Token::kWhitespace);
    specifiers = parse_version_many(t);
    t.consume(Token::kWhitespace);
  });
  return specifiers;
}

// requirement_marker = SEMICOLON marker WS?
std::optional<detail::MarkerList> parse_requirement_marker(Tokenizer& t, size_t span_start,
                                                           const std::string& after) {
  // The span underlines what was read before the fault. In "a >=1.0 x" the clause starts at 2 and
  // the position is 8, so six tildes lead to a caret under "x".
  if (!t.check(Token::kSemicolon))
    t.raise_syntax_error("Expected end or semicolon (after " + after + ")", span_start,
                         t.position());
  t.consume(Token::kSemicolon);
  detail::MarkerList marker = detail::parse_marker(t);
  t.consume(Token::kWhitespace);
  return marker;
}

// What urllib.parse.urlparse makes of a URL, as far as the validity test needs it.
struct UrlParts {
  // "file", the only scheme whose path is looked at, takes no parameters after ";".
  std::string scheme, netloc, path, query, fragment;
  // Set when the network location has only one kind of bracket, or when its host fails
  // valid_bracketed_netloc.
  bool bad_ipv6 = false;
};

bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

bool valid_bracketed_host(const std::string& host_text) {
  std::string host = host_text;
  if (host.starts_with('v')) {
    size_t dot = host.find('.');
    // For "v1.x" the dot is at 2. A dot below 2 means no version digit ("v.x"), and a dot in last
    // place means nothing follows it ("v1.").
    if (dot == std::string::npos || dot < 2 || dot + 1 >= host.size()) return false;
    for (size_t i = 1; i < dot; ++i)
      if (detail::hex_value(host[i]) < 0) return false;
    return host.back() != '\n';
  }
  // inet_pton is given the address without its zone: "fe80::1%eth0" is tested as "fe80::1". An
  // empty zone, as in "fe80::1%", is refused.
  if (size_t zone = host.find('%'); zone != std::string::npos) {
    if (zone + 1 == host.size()) return false;
    host.resize(zone);
  }
  unsigned char buffer[16];
  // Only the verdict is used; the 16 bytes of the address are discarded. Both failure results, 0
  // and -1, count as invalid.
  return inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A network location with brackets holds an IPv6 address (a zone after "%" allowed) or an
// "IPvFuture" literal such as v1.x between them, nothing before them and only a port after.
bool valid_bracketed_netloc(std::string_view netloc) {
  // The last "@" ends the user part, so "user@[::1]:80" leaves "[::1]:80", with host "::1" and
  // port ":80".
  size_t at = netloc.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  size_t open = host_port.find('[');
  std::string_view host;
  if (open != std::string_view::npos) {
    if (open != 0) return false;
    std::string_view bracketed = host_port.substr(1);
    size_t close = bracketed.find(']');
    // The caller knows only that both brackets occur somewhere, so "]" may be absent after the
    // "@". substr then takes the rest as the host, and the port is empty.
    host = bracketed.substr(0, close);
    std::string_view port =
        close == std::string_view::npos ? std::string_view() : bracketed.substr(close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else {
    // Brackets found only in the user part, as in "[x]@host", lead here. The plain "host" must
    // then pass the address test, which it fails.
    host = host_port.substr(0, host_port.find(':'));
  }
  return valid_bracketed_host(std::string(host));
}

UrlParts split_url(std::string_view input) {
  UrlParts parts;
  size_t begin = 0;
  while (begin < input.size() && static_cast<unsigned char>(input[begin]) <= ' ') ++begin;
  std::string url(input.substr(begin));
  // The URL token stops at a space or tab but can hold line breaks. Dropping them here makes such
  // a file URL differ from its source, so check_url refuses it.
  std::erase_if(url, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
  size_t colon = url.find(':');
  // A colon counts as the end of a scheme only after a letter and further scheme characters;
  // otherwise the scheme stays empty and the text whole.
  if (colon != std::string::npos && colon > 0 && is_alpha(url[0]) &&
      std::all_of(url.begin(), url.begin() + static_cast<long>(colon), is_scheme_char)) {
    parts.scheme = detail::to_lower(std::string_view(url).substr(0, colon));
    url = url.substr(colon + 1);
  }
  if (url.starts_with("//")) {
    // The search starts at 2 to pass over the "//" itself: "//host/p" gives "host" and leaves
    // "/p".
    size_t delim = url.find_first_of("/?#", 2);
    if (delim == std::string::npos) delim = url.size();
    parts.netloc = url.substr(2, delim - 2);
    url = url.substr(delim);
    bool open = parts.netloc.find('[') != std::string::npos;
    bool close = parts.netloc.find(']') != std::string::npos;
    parts.bad_ipv6 = open != close || (open && !valid_bracketed_netloc(parts.netloc));
  }
  // The rest matters only for the round trip of file URLs.
  if (parts.scheme != "file") return parts;
  // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
  // fragment: "/p#a?b" has no query.
  if (size_t hash = url.find('#'); hash != std::string::npos) {
    parts.fragment = url.substr(hash + 1);
    url.resize(hash);
  }
  if (size_t q = url.find('?'); q != std::string::npos) {
    parts.query = url.substr(q + 1);
    url.resize(q);
  }
  parts.path = url;
  return parts;
}

std::string unsplit_file_url(const UrlParts& p) {
  std::string url = p.path;
  // "file" is a scheme with a network location, so the "//" comes back.
  if (!p.netloc.empty() || url.substr(0, 2) != "//") {
    if (!url.empty() && url[0] != '/') url = "/" + url;
    url = "//" + p.netloc + url;
  }
  url = p.scheme + ":" + url;
  if (!p.query.empty()) url += "?" + p.query;
  if (!p.fragment.empty()) url += "#" + p.fragment;
  return url;
}

void check_url(const std::string& url) {
  UrlParts parts = split_url(url);
  if (parts.bad_ipv6) throw InvalidRequirement("Invalid IPv6 URL: " + url);
  if (parts.scheme == "file") {
    if (unsplit_file_url(parts) != url) throw InvalidRequirement("Invalid URL given");
    return;
  }
  if (parts.scheme.empty() || parts.netloc.empty()) throw InvalidRequirement("Invalid URL: " + url);
}

}  // namespace

// requirement = WS? IDENTIFIER WS? extras WS?
//               (AT WS? URL (WS requirement_marker?)? | specifier WS? requirement_marker?) END
Requirement::Requirement(std::string_view text) try {
  Tokenizer t(text);
  t.consume(Token::kWhitespace);
  name = t.expect(Token::kIdentifier, "package name at the start of dependency specifier");
  t.consume(Token::kWhitespace);
  // The set drops repeated names and sorts them: "[b,a,b]" is stored as a, b.
  for (std::string& extra : parse_extras(t)) extras.insert(std::move(extra));
  t.consume(Token::kWhitespace);

  std::string specifiers;
  std::optional<detail::MarkerList> parsed_marker;
  if (t.check(Token::kAt)) {
    t.consume(Token::kAt);
    t.consume(Token::kWhitespace);
    size_t url_start = t.position();
    url = std::string(t.expect(Token::kUrl, "URL after @"));
    if (!t.check(Token::kEnd)) {
      // A URL token runs to the next blank, so a ";" written straight after the URL is part of it.
      // The marker needs whitespace in front; trailing whitespace alone is fine.
      t.expect(Token::kWhitespace, "whitespace after URL");
      if (!t.check(Token::kEnd))
        parsed_marker = parse_requirement_marker(t, url_start, "URL and whitespace");
    }
  } else {
    size_t specifier_start = t.position();
    specifiers = parse_specifier(t);
    t.consume(Token::kWhitespace);
    if (!t.check(Token::kEnd))
      parsed_marker = parse_requirement_marker(
          t, specifier_start,
          specifiers.empty() ? "name and no valid version specifier" : "version specifier");
  }
  t.expect(Token::kEnd, "end of dependency specifier");

  if (url) check_url(*url);
  // In the URL branch the text is still empty, so a requirement with a URL gets the empty set.
  specifier = SpecifierSet(specifiers);
  if (parsed_marker) marker = Marker(std::move(*parsed_marker));
} catch (const detail::SyntaxError& e) {
  // The handler of a constructor's function try block cannot return normally, so no half-filled
  // Requirement ever reaches the caller.
  throw InvalidRequirement(e.what());
}

std::string Requirement::str() const {
  std::string out = name;
  if (!extras.empty()) out += "[" + detail::join(extras, ",") + "]";
  if (!specifier.empty()) out += specifier.str();
  if (url) {
    out += "@ " + *url;
    // Without this blank the ";" would be read as part of the URL when the text is parsed again.
    if (marker) out += ' ';
  }
  if (marker) out += "; " + marker->str();
  return out;
}

}  // namespace dorvy::packaging
