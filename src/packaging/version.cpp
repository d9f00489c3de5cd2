// How a version is held: key_ is its sort key, compared word by word when both sides are fast_:
//   key_[0]             epoch
//   key_[1 .. kInline]  the first kInline release numbers, zero-padded
//   key_[kPreRank]      0 dev release without pre or post, 1-3 a/b/rc, 4 no pre-release
//   key_[kPreNumber]    the pre-release number
//   key_[kPost]         0 no post-release, else its number + 1
//   key_[kDev]          all ones without a dev release, else its number
// A number of 10^19 or more is kBig + its index into overflow_->bigs (its digit text); release
// numbers past kInline and the local part also live in overflow_. A version with either, or
// with more than kInline significant release numbers, is not fast_ and compares field by field.
#include "packaging/version.hpp"

#include <algorithm>
#include <initializer_list>

#include "packaging/errors.hpp"
#include "packaging/parser.hpp"
#include "packaging/text.hpp"

namespace dorvy::packaging {

namespace {

using detail::all_digits;
using detail::is_alnum;
using detail::is_digit;
using detail::to_lower;

bool is_sep(char c) { return c == '-' || c == '_' || c == '.'; }

bool starts_with_ci(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (to_lower(s[pos + i]) != word[i]) return false;
  return true;
}

size_t digits_end(std::string_view s, size_t pos) {
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return pos;
}

std::string_view strip_zeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// Decimal digit texts without leading zeros compare by length, then lexically.
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

constexpr std::string_view kPreNames[] = {"a", "b", "rc"};

}  // namespace

Version::Num Version::read_number(std::string_view digits) {
  digits = strip_zeros(digits);
  if (digits.size() <= 19) {
    Num n = 0;
    for (char c : digits) n = n * 10 + static_cast<Num>(c - '0');
    if (n < kBig) return n;
  }
  overflow().bigs.emplace_back(digits);
  return kBig + (overflow_->bigs.size() - 1);
}

std::string Version::num_str(Num n) const {
  if (n >= kBig) return overflow_->bigs[n - kBig];
  return std::to_string(n);
}

int Version::compare_num(Num a, const Version& other, Num b) const {
  if (a < kBig && b < kBig) return a < b ? -1 : (a > b ? 1 : 0);
  return compare_digits(num_str(a), other.num_str(b));
}

void Version::push_release(Num n) {
  if (release_size_ < kInline)
    key_[1 + release_size_] = n;
  else
    overflow().release.push_back(n);
  ++release_size_;
  if (n != 0) release_significant_ = release_size_;
}

namespace detail {

// Reads the version grammar at `pos` straight into the sort key of `out`, a version fresh from
// Version(); each part of the grammar is one step.
class VersionScanner {
 public:
  static VersionScan scan(std::string_view s, size_t pos, const VersionScanOptions& options,
                          Version& out) {
    VersionScanner scanner(s, pos, out);
    VersionScan result;
    if (!scanner.epoch_and_release(options.min_release)) return result;
    result.matched = true;
    if (options.allow_wildcard && scanner.at(".*")) {
      result.wildcard = true;
      result.end = scanner.pos_ + 2;
      return result;
    }
    scanner.pre();
    scanner.post();
    scanner.dev();
    if (options.allow_local) scanner.local();
    result.end = scanner.pos_;
    return result;
  }
  // The same into a new version, sealed and handed back when the scan matched.
  static VersionScan scan_new(std::string_view s, size_t pos, const VersionScanOptions& options) {
    Version v;
    VersionScan result = scan(s, pos, options, v);
    if (!result.matched) return result;
    v.finish();
    result.version = std::move(v);
    return result;
  }

 private:
  using Num = Version::Num;
  VersionScanner(std::string_view s, size_t pos, Version& out) : s_(s), pos_(pos), out_(out) {}

  bool at(std::string_view text) const { return s_.substr(pos_, text.size()) == text; }
  bool separator_at(size_t i) const { return i < s_.size() && is_sep(s_[i]); }
  bool digit_at(size_t i) const { return i < s_.size() && is_digit(s_[i]); }
  // The number at pos_ (0 when there are no digits), pos_ moved past it.
  Num number() {
    size_t end = digits_end(s_, pos_);
    Num value = end > pos_ ? out_.read_number(s_.substr(pos_, end - pos_)) : 0;
    pos_ = end;
    return value;
  }
  // [-_.]? label [-_.]? at pos_, case-insensitive: the index of the first of `labels` that
  // matches, pos_ moved past it; -1 and pos_ unchanged when none does.
  int label(std::initializer_list<std::string_view> labels) {
    size_t q = separator_at(pos_) ? pos_ + 1 : pos_;
    int index = 0;
    for (std::string_view word : labels) {
      if (starts_with_ci(s_, q, word)) {
        pos_ = q + word.size();
        if (separator_at(pos_)) ++pos_;
        return index;
      }
      ++index;
    }
    return -1;
  }

  // v? (digits !)? digits (. digits)*
  bool epoch_and_release(int min_release) {
    if (pos_ < s_.size() && (s_[pos_] == 'v' || s_[pos_] == 'V')) ++pos_;
    if (!digit_at(pos_)) return false;
    size_t end = digits_end(s_, pos_);
    if (end < s_.size() && s_[end] == '!') {
      out_.key_[0] = number();
      ++pos_;
      if (!digit_at(pos_)) return false;
    }
    int parts = 0;
    do {
      if (parts) ++pos_;
      out_.push_release(number());
      ++parts;
    } while (pos_ + 1 < s_.size() && s_[pos_] == '.' && is_digit(s_[pos_ + 1]));
    return parts >= min_release;
  }

  // [-_.]? (alpha|beta|preview|pre|rc|a|b|c) [-_.]? digits?
  void pre() {
    // Ranks 1-3: a, b, rc, for the labels in this order.
    static constexpr Num kRanks[] = {1, 2, 3, 3, 3, 1, 2, 3};
    int found = label({"alpha", "beta", "preview", "pre", "rc", "a", "b", "c"});
    if (found < 0) return;
    out_.key_[Version::kPreRank] = kRanks[found];
    out_.key_[Version::kPreNumber] = number();
  }

  // -digits, or [-_.]? (post|rev|r) [-_.]? digits?
  void post() {
    if (pos_ + 1 < s_.size() && s_[pos_] == '-' && is_digit(s_[pos_ + 1])) {
      ++pos_;
      out_.key_[Version::kPost] = number() + 1;
      return;
    }
    if (label({"post", "rev", "r"}) < 0) return;
    out_.key_[Version::kPost] = number() + 1;
  }

  // [-_.]? dev [-_.]? digits?
  void dev() {
    if (label({"dev"}) < 0) return;
    out_.key_[Version::kDev] = number();
  }

  // + alnum+ ([-_.] alnum+)*, kept in normal form: numbers without leading zeros, lower case
  void local() {
    if (!(pos_ + 1 < s_.size() && s_[pos_] == '+' && is_alnum(s_[pos_ + 1]))) return;
    std::string& local = out_.overflow().local;
    do {
      ++pos_;
      size_t start = pos_;
      while (pos_ < s_.size() && is_alnum(s_[pos_])) ++pos_;
      std::string_view segment = s_.substr(start, pos_ - start);
      if (!local.empty()) local += '.';
      if (all_digits(segment)) {
        local += strip_zeros(segment);
      } else {
        for (char c : segment) local += to_lower(c);
      }
    } while (separator_at(pos_) && pos_ + 1 < s_.size() && is_alnum(s_[pos_ + 1]));
  }

  std::string_view s_;
  size_t pos_;
  Version& out_;
};

VersionScan scan_version(std::string_view text, size_t pos, const VersionScanOptions& options) {
  return VersionScanner::scan_new(text, pos, options);
}

}  // namespace detail

void Version::finish() {
  // A dev release without pre or post sorts before every pre-release of its release; a
  // release without pre-release after all of them.
  if (key_[kPreRank] == 0) key_[kPreRank] = (key_[kPost] == 0 && has_dev()) ? 0 : kNoPreRank;
  fast_ = (!overflow_ || overflow_->bigs.empty()) && release_significant_ <= kInline;
}

bool Version::parse_into(std::string_view text, Version& out) {
  size_t pos = 0;
  while (size_t k = detail::space_at(text, pos)) pos += k;
  detail::VersionScan r = detail::VersionScanner::scan(text, pos, {}, out);
  if (!r.matched) return false;
  pos = r.end;
  while (size_t k = detail::space_at(text, pos)) pos += k;
  if (pos != text.size()) return false;
  out.finish();
  return true;
}

std::optional<Version> Version::try_parse(std::string_view text) {
  Version v;
  if (!parse_into(text, v)) return std::nullopt;
  return v;
}

Version::Version(std::string_view text) : Version() {
  if (!parse_into(text, *this))
    throw InvalidVersion("Invalid version: '" + std::string(text) + "'");
}

std::string Version::epoch() const { return num_str(key_[0]); }

std::vector<std::string> Version::release() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < release_size_; ++i) out.push_back(num_str(release_at(i)));
  return out;
}

std::optional<std::pair<std::string, std::string>> Version::pre() const {
  if (!has_pre()) return std::nullopt;
  return std::pair{std::string(kPreNames[pre_kind()]), num_str(pre_number())};
}
std::optional<std::string> Version::post() const {
  if (!has_post()) return std::nullopt;
  return num_str(post_number());
}
std::optional<std::string> Version::dev() const {
  if (!has_dev()) return std::nullopt;
  return num_str(dev_number());
}
std::optional<std::string> Version::local() const {
  if (!has_local()) return std::nullopt;
  return std::string(local_text());
}

std::string Version::format(size_t releases_shown, Parts parts) const {
  std::string out;
  if (key_[0] != 0) (out += num_str(key_[0])) += '!';
  for (size_t i = 0; i < releases_shown; ++i) {
    if (i) out += '.';
    out += num_str(release_at(i));
  }
  if (parts == Parts::kBase) return out;
  if (has_pre()) (out += kPreNames[pre_kind()]) += num_str(pre_number());
  if (has_post()) (out += ".post") += num_str(post_number());
  if (has_dev()) (out += ".dev") += num_str(dev_number());
  if (parts == Parts::kPublic) return out;
  if (has_local()) (out += '+') += local_text();
  return out;
}

std::string Version::base_version() const { return format(release_size_, Parts::kBase); }
std::string Version::public_version() const { return format(release_size_, Parts::kPublic); }
std::string Version::str() const { return format(release_size_, Parts::kAll); }

std::string Version::canonical(bool strip_trailing_zero) const {
  size_t shown = strip_trailing_zero ? std::max<size_t>(release_significant_, 1) : release_size_;
  return format(shown, Parts::kAll);
}

bool Version::same_base(const Version& o) const {
  if (compare_num(key_[0], o, o.key_[0]) != 0) return false;
  if (release_significant_ != o.release_significant_) return false;
  for (size_t i = 0; i < release_significant_; ++i)
    if (compare_num(release_at(i), o, o.release_at(i)) != 0) return false;
  return true;
}

int Version::compare(const Version& o, bool ignore_local) const {
  if (int c = compare_num(key_[0], o, o.key_[0])) return c;
  size_t common = std::min(release_significant_, o.release_significant_);
  for (size_t i = 0; i < common; ++i)
    if (int c = compare_num(release_at(i), o, o.release_at(i))) return c;
  if (release_significant_ != o.release_significant_)
    return release_significant_ < o.release_significant_ ? -1 : 1;
  if (key_[kPreRank] != o.key_[kPreRank]) return key_[kPreRank] < o.key_[kPreRank] ? -1 : 1;
  if (int c = compare_num(pre_number(), o, o.pre_number())) return c;
  if (has_post() != o.has_post()) return has_post() ? 1 : -1;
  if (has_post())
    if (int c = compare_num(post_number(), o, o.post_number())) return c;
  if (has_dev() != o.has_dev()) return has_dev() ? -1 : 1;
  if (has_dev())
    if (int c = compare_num(dev_number(), o, o.dev_number())) return c;
  if (ignore_local) return 0;

  if (!has_local() || !o.has_local()) {
    if (has_local() == o.has_local()) return 0;
    return has_local() ? 1 : -1;
  }
  // Segment by segment: numbers above texts, numbers by value, texts lexically; a shorter
  // list that is a prefix of the other sorts first.
  std::string_view a = local_text(), b = o.local_text();
  for (;;) {
    if (a.empty() || b.empty()) {
      if (a.empty() == b.empty()) return 0;
      return a.empty() ? -1 : 1;
    }
    size_t ia = a.find('.'), ib = b.find('.');
    std::string_view sa = a.substr(0, ia), sb = b.substr(0, ib);
    a = ia == std::string_view::npos ? std::string_view() : a.substr(ia + 1);
    b = ib == std::string_view::npos ? std::string_view() : b.substr(ib + 1);
    bool na = all_digits(sa), nb = all_digits(sb);
    int c;
    if (na && nb)
      c = compare_digits(sa, sb);
    else if (na != nb)
      c = na ? 1 : -1;
    else
      c = sa.compare(sb) < 0 ? -1 : (sa.compare(sb) > 0 ? 1 : 0);
    if (c) return c;
  }
}

std::string canonicalize_version(std::string_view version, bool strip_trailing_zero) {
  auto parsed = Version::try_parse(version);
  if (!parsed) return std::string(version);
  return parsed->canonical(strip_trailing_zero);
}

}  // namespace dorvy::packaging
