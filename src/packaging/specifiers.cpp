/*
 * Recognises version clauses such as ">=1.0" and decides which versions they admit. The tokenizer
 * measures a clause with scan_specifier, while Specifier::parse_into requires the whole text to be
 * one clause; both walk kOps and rely on match_version, so they agree on what a clause looks like.
 * parse_into settles the operator, the pre-release state and either a parsed version or prefix
 * parts, and contains later reads these without checking them again. SpecifierSet splits its text
 * at commas and admits a version when every clause does.
 */
#include "packaging/specifiers.hpp"

#include <algorithm>

#include "packaging/errors.hpp"
#include "packaging/parser.hpp"
#include "packaging/text.hpp"

namespace dorvy::packaging {

namespace {

using Op = Specifier::Op;

struct OpText {
  std::string_view text;
  Op op;
};
// The order of the alternatives matters: "==" is tried before "===", as the reference does.
constexpr OpText kOps[] = {
    {"~=", Op::kCompatible},   {"==", Op::kEqual}, {"!=", Op::kNotEqual}, {"<=", Op::kLessEqual},
    {">=", Op::kGreaterEqual}, {"<", Op::kLess},   {">", Op::kGreater},   {"===", Op::kArbitrary}};

// Operators are at most three characters: compared in line rather than by memcmp.
bool op_at(std::string_view s, size_t pos, std::string_view op) {
  // The caller must keep `pos` within the text, or the unsigned subtraction would wrap.
  if (s.size() - pos < op.size()) return false;
  for (size_t i = 0; i < op.size(); ++i)
    if (s[pos + i] != op[i]) return false;
  return true;
}

size_t skip_space(std::string_view s, size_t pos) {
  while (size_t k = detail::space_at(s, pos)) pos += k;
  return pos;
}

// The version part of a clause, by operator: anything but blanks, ";" and ")" for "===" (whose
// version is never built here); wildcards and local versions only after "==" and "!="; two
// release numbers for "~=".
detail::VersionScan match_version(Op op, std::string_view s, size_t pos) {
  pos = skip_space(s, pos);
  if (op == Op::kArbitrary) {
    detail::VersionScan m;
    while (pos < s.size() && !detail::space_at(s, pos) && s[pos] != ';' && s[pos] != ')') ++pos;
    // A match even when no character was taken, so a bare "===" is a clause with an empty version.
    m.matched = true;
    m.end = pos;
    return m;
  }
  detail::VersionScanOptions options;
  options.allow_local = op == Op::kEqual || op == Op::kNotEqual;
  options.allow_wildcard = options.allow_local;
  options.min_release = op == Op::kCompatible ? 2 : 1;
  return detail::scan_version(s, pos, options);
}

std::vector<std::string> version_split(std::string_view version) {
  std::vector<std::string> result;
  size_t start = 0;
  // The body runs at least once, so an empty text gives one empty item and never an empty list.
  for (;;) {
    size_t dot = version.find('.', start);
    std::string_view item =
        version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // "1rc2" splits into "1" and "rc2".
    size_t digits = 0;
    while (digits < item.size() && detail::is_digit(item[digits])) ++digits;
    std::string_view rest = item.substr(digits);
    size_t label = 0;
    if (rest.starts_with("rc"))
      label = 2;
    else if (!rest.empty() && (rest[0] == 'a' || rest[0] == 'b' || rest[0] == 'c'))
      label = 1;
    bool tail_digits = label && detail::all_digits(rest.substr(label));
    // Both halves are needed for a split: "post3" has no leading digits and stays whole, as does
    // "2a", which has none after the label.
    if (digits > 0 && tail_digits) {
      result.emplace_back(item.substr(0, digits));
      result.emplace_back(rest);
    } else {
      result.emplace_back(item);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return result;
}

bool is_suffix(std::string_view segment) {
  for (std::string_view prefix : {"dev", "a", "b", "rc", "post"})
    if (segment.starts_with(prefix)) return true;
  return false;
}

}  // namespace

namespace detail {

// Gives the length of the clause at `pos` and ignores what follows: ">=1.0,<2" gives 5. An
// operator whose version does not match passes the turn on, so "===1.0" fails as "==" with "=1.0"
// and then matches as "===". Zero can mean no match because an operator has at least one
// character.
size_t scan_specifier(std::string_view text, size_t pos) {
  for (const auto& [op_text, op] : kOps) {
    if (!op_at(text, pos, op_text)) continue;
    VersionScan m = match_version(op, text, pos + op_text.size());
    if (m.matched) return m.end - pos;
  }
  return 0;
}

}  // namespace detail

bool Specifier::parse_into(std::string_view text, Specifier& spec) {
  size_t start = skip_space(text, 0);
  for (const auto& [op_text, op] : kOps) {
    if (!op_at(text, start, op_text)) continue;
    const size_t version_start = start + op_text.size();
    detail::VersionScan m = match_version(op, text, version_start);
    // Goes on rather than giving up, since a later operator may still fit the whole text. `spec`
    // is written to only after this test.
    if (!m.matched || skip_space(text, m.end) != text.size()) continue;

    spec.kind_ = op;
    spec.wildcard_ = m.wildcard;
    spec.operator_ = op_text;
    // match_version skips blanks after the operator, so they lie inside this range: "== 1.0" is
    // stored as "1.0".
    spec.version_ = detail::strip(text.substr(version_start, m.end - version_start));
    // Only an arbitrary-equality text can fail to be a version here.
    std::optional<Version> parsed =
        op == Op::kArbitrary ? Version::try_parse(spec.version_) : std::move(m.version);
    // The exclusive operators and "!=" keep kNo: ">=1.0rc1" opens the clause to pre-releases by
    // default, "<1.0rc1" does not.
    if (op == Op::kEqual || op == Op::kGreaterEqual || op == Op::kLessEqual ||
        op == Op::kCompatible || op == Op::kArbitrary) {
      spec.prerelease_ = !parsed                   ? Prerelease::kUnknown
                         : parsed->is_prerelease() ? Prerelease::kYes
                                                   : Prerelease::kNo;
    }
    if (m.wildcard) {
      // "==1.2.*" leaves the parts "1" and "2". parsed_ stays empty here, so code that reads it
      // must test wildcard_ first.
      spec.prefix_parts_ = version_split(parsed->canonical(false));
    } else {
      spec.parsed_ = std::move(parsed);
    }
    if (op == Op::kCompatible) {
      // ~=2.2.post3 means >=2.2.post3 and ==2.*: drop the suffixes, then the last number.
      std::vector<std::string> parts;
      // "2.2.post3" splits into "2", "2", "post3"; the loop stops at "post3" and the pop leaves
      // "2". The text is used because `parsed` has been moved from by now. It is as written, hence
      // the canonical form before the final split.
      for (std::string& part : version_split(spec.version_)) {
        if (is_suffix(part)) break;
        parts.push_back(std::move(part));
      }
      if (!parts.empty()) parts.pop_back();
      std::string prefix = detail::join(parts, ".");
      spec.prefix_parts_ = version_split(canonicalize_version(prefix, false));
    }
    return true;
  }
  return false;
}

// Equal when operator and version in canonical form agree: ">=1.0" and ">=1.0.0", but not
// "~=1.0" and "~=1.0.0", whose trailing zeros matter.
bool operator==(const Specifier& a, const Specifier& b) {
  if (a.operator_ != b.operator_) return false;
  if (a.parsed_.has_value() != b.parsed_.has_value()) return false;
  // Wildcards and non-versions have no parsed version to compare, so they are equal only when
  // written alike.
  if (!a.parsed_) return a.version_ == b.version_;
  if (a.kind_ == Specifier::Op::kCompatible &&
      a.parsed_->release().size() != b.parsed_->release().size())
    return false;
  return a.parsed_->compare(*b.parsed_) == 0;
}

std::optional<Specifier> Specifier::try_parse(std::string_view text) {
  Specifier spec;
  if (!parse_into(text, spec)) return std::nullopt;
  return spec;
}

Specifier::Specifier(std::string_view text) {
  if (!parse_into(text, *this))
    throw InvalidSpecifier("Invalid specifier: '" + std::string(text) + "'");
}

bool Specifier::prereleases() const {
  if (prerelease_ == Prerelease::kUnknown)
    throw InvalidVersion("Invalid version: '" + version_ + "'");
  return prerelease_ == Prerelease::kYes;
}

bool Specifier::compare_wildcard(const Version& prospective,
                                 const std::vector<std::string>& spec) const {
  // For the parts "1", "2" the candidate 1.2.5 is cut to "1", "2" and matches. For "1", "0" the
  // candidate 1rc1 is padded to "1", "0", "rc1", with the zero placed before the suffix, and then
  // cut to a match.
  std::vector<std::string> split = version_split(prospective.public_version());
  size_t left_release = 0, right_release = 0;
  while (left_release < split.size() && detail::all_digits(split[left_release])) ++left_release;
  while (right_release < spec.size() && detail::all_digits(spec[right_release])) ++right_release;
  // Pad the release of the candidate with zeros to the length of the clause's release.
  if (right_release > left_release)
    split.insert(split.begin() + static_cast<long>(left_release), right_release - left_release,
                 "0");
  // Only cuts: a candidate still shorter than the clause keeps its length and so differs.
  if (split.size() > spec.size()) split.resize(spec.size());
  return split == spec;
}

bool Specifier::compare_equal(const Version& prospective) const {
  if (wildcard_) return compare_wildcard(prospective, prefix_parts_);
  // A local part counts only when the clause names one: "==1.0" admits 1.0+x, while "==1.0+x" does
  // not admit 1.0.
  if (parsed_->has_local()) return prospective.compare(*parsed_) == 0;
  return prospective.compare_public(*parsed_) == 0;
}

bool Specifier::contains(const Version& v, std::optional<bool> prereleases) const {
  // The clause is asked only when the caller gives no value. A "===" text that is no version then
  // raises InvalidVersion, even if `v` is a final release.
  bool admit = prereleases ? *prereleases : this->prereleases();
  if (v.is_prerelease() && !admit) return false;
  switch (kind_) {
    case Op::kCompatible:
      // "~=2.2.post3" admits 2.3, but neither 2.2, which is smaller, nor 3.0, which lacks the
      // prefix "2".
      return v.compare_public(*parsed_) >= 0 && compare_wildcard(v, prefix_parts_);
    case Op::kEqual:
      return compare_equal(v);
    case Op::kNotEqual:
      return !compare_equal(v);
    case Op::kLessEqual:
      return v.compare_public(*parsed_) <= 0;
    case Op::kGreaterEqual:
      return v.compare_public(*parsed_) >= 0;
    case Op::kLess:
      // <3.0 does not admit 3.0rc1, although it is the smaller.
      if (v.compare(*parsed_) >= 0) return false;
      // A clause that names a pre-release lets others of the same base through: "<3.0rc2" admits
      // 3.0rc1 once pre-releases are allowed.
      return parsed_->is_prerelease() || !v.is_prerelease() || !v.same_base(*parsed_);
    case Op::kGreater:
      // >3.0 admits neither 3.0.post1 nor 3.0+local.
      if (v.compare(*parsed_) <= 0) return false;
      // Skipped when the clause itself names a post-release, so ">3.0.post1" admits 3.0.post2.
      if (!parsed_->is_postrelease() && v.is_postrelease() && v.same_base(*parsed_)) return false;
      return !(v.has_local() && v.same_base(*parsed_));
    case Op::kArbitrary:
      // Text against text, with no padding of zeros: "===1.0" does not admit 1.0.0.
      return v.str() == detail::to_lower(version_);
  }
  return false;
}

bool Specifier::contains(std::string_view version, std::optional<bool> prereleases) const {
  return contains(Version(version), prereleases);
}

SpecifierSet::SpecifierSet(std::string_view text) {
  // Commas plus one is the most clauses the text can hold, so the vector does not grow again.
  specs_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view clause =
        detail::strip(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!clause.empty()) {
      specs_.emplace_back(clause);
      // The new clause is compared with those before it and taken off again when one is equal:
      // ">=1.0,>=1.0.0" keeps the first.
      if (std::find(specs_.begin(), specs_.end() - 1, specs_.back()) != specs_.end() - 1)
        specs_.pop_back();
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

std::string SpecifierSet::str() const {
  std::vector<std::string> texts;
  texts.reserve(specs_.size());
  for (const Specifier& spec : specs_) texts.push_back(spec.str());
  // Sorting makes the text independent of the written order: ">=1.0,<2" and "<2,>=1.0" both give
  // "<2,>=1.0".
  std::sort(texts.begin(), texts.end());
  return detail::join(texts, ",");
}

std::optional<bool> SpecifierSet::prereleases() const {
  // No value means that no clause has a say, which differs from clauses that say no.
  if (specs_.empty()) return std::nullopt;
  return std::any_of(specs_.begin(), specs_.end(),
                     [](const Specifier& spec) { return spec.prereleases(); });
}

bool SpecifierSet::contains(const Version& v, std::optional<bool> prereleases) const {
  std::optional<bool> admit = prereleases ? prereleases : this->prereleases();
  // Needed for the empty set, where all_of holds for any version: 1.0rc1 is refused unless the
  // caller allows pre-releases.
  if (!admit.value_or(false) && v.is_prerelease()) return false;
  // The joint answer goes to each clause. In ">=1.0rc1,<2" the first clause allows pre-releases,
  // so "<2" admits 1.5rc1, which it would refuse alone.
  return std::all_of(specs_.begin(), specs_.end(),
                     [&](const Specifier& spec) { return spec.contains(v, admit); });
}

bool SpecifierSet::contains(std::string_view version, std::optional<bool> prereleases) const {
  return contains(Version(version), prereleases);
}

}  // namespace dorvy::packaging
