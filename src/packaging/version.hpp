// PEP 440 versions: parsing, the normal text form and the total order.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvy::packaging {

namespace detail {
class VersionScanner;
}

class Version {
 public:
  // Raises InvalidVersion naming `text` when it is no PEP 440 version.
  explicit Version(std::string_view text);
  // The same without raising: no value for an invalid text.
  static std::optional<Version> try_parse(std::string_view text);

  // The normal form: 1.0.0-RC1 is 1.0.0rc1, v1.0 is 1.0, 1.0+Ubuntu-1 is 1.0+ubuntu.1.
  std::string str() const;

  // Numbers are handed out as decimal texts, since PEP 440 puts no bound on them.
  std::string epoch() const;
  std::vector<std::string> release() const;
  // ("a" | "b" | "rc", number)
  std::optional<std::pair<std::string, std::string>> pre() const;
  std::optional<std::string> post() const;
  std::optional<std::string> dev() const;
  std::optional<std::string> local() const;  // normal form, such as "ubuntu.1"
  std::string public_version() const;        // without the local part
  std::string base_version() const;          // epoch and release only
  // The normal form, trailing ".0" of the release removed when asked.
  std::string canonical(bool strip_trailing_zero) const;

  bool is_prerelease() const { return has_pre() || has_dev(); }
  bool is_postrelease() const { return has_post(); }
  bool is_devrelease() const { return has_dev(); }
  bool has_local() const { return overflow_ && !overflow_->local.empty(); }

  // PEP 440 order: trailing zeros of the release do not count, dev < pre < final < post,
  // and a version with a local part sorts after the same version without one.
  int compare(const Version& other) const {
    if (fast_ && other.fast_) {
      for (size_t i = 0; i < kKeySize; ++i)
        if (key_[i] != other.key_[i]) return key_[i] < other.key_[i] ? -1 : 1;
      if (!has_local() && !other.has_local()) return 0;
    }
    return compare(other, false);
  }
  // The order of the public parts only (the local parts of both sides ignored).
  int compare_public(const Version& other) const { return compare(other, true); }
  // Whether epoch and release agree (trailing zeros not counting).
  bool same_base(const Version& other) const;

  friend bool operator==(const Version& a, const Version& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return a.compare(b) <=> 0;
  }

 private:
  // The grammar's scanner fills a version in as it reads it.
  friend class detail::VersionScanner;
  Version() { key_[kDev] = kNoDev; }
  static bool parse_into(std::string_view text, Version& out);
  // Numbers below 10^19 are held as they are; larger ones as 10^19 + index into overflow_->bigs.
  using Num = uint64_t;
  static constexpr Num kBig = 10000000000000000000ULL;
  Num read_number(std::string_view digits);
  std::string num_str(Num n) const;
  int compare_num(Num a, const Version& other, Num b) const;
  int compare(const Version& other, bool ignore_local) const;
  Num release_at(size_t i) const {
    return i < kInline ? key_[1 + i] : overflow_->release[i - kInline];
  }
  void push_release(Num n);
  // The text form with the first `releases_shown` release numbers, up to the named part.
  enum class Parts { kBase, kPublic, kAll };
  std::string format(size_t releases_shown, Parts parts) const;
  void finish();

  bool has_pre() const { return key_[kPreRank] != kNoPreRank && key_[kPreRank] != 0; }
  bool has_post() const { return key_[kPost] != 0; }
  bool has_dev() const { return key_[kDev] != kNoDev; }
  int pre_kind() const { return has_pre() ? static_cast<int>(key_[kPreRank]) - 1 : -1; }
  Num pre_number() const { return key_[kPreNumber]; }
  Num post_number() const { return key_[kPost] - 1; }
  Num dev_number() const { return key_[kDev]; }

  // The sort key: epoch, the first release numbers (zero-padded, which is what makes trailing
  // zeros not count), then pre-release rank and number, post-release (0: none, else n + 1) and
  // dev release (all ones: none). Comparing keys word by word is the PEP 440 order whenever no
  // number is big and the release has at most kInline significant numbers (fast_).
  static constexpr size_t kInline = 4;
  static constexpr size_t kPreRank = 1 + kInline, kPreNumber = kPreRank + 1, kPost = kPreNumber + 1,
                          kDev = kPost + 1, kKeySize = kDev + 1;
  // Rank 0: a dev release without pre or post; 1-3: a, b, rc; 4: no pre-release.
  static constexpr Num kNoPreRank = 4;
  static constexpr Num kNoDev = ~Num{0};
  std::array<Num, kKeySize> key_{};
  uint32_t release_size_ = 0;
  uint32_t release_significant_ = 0;  // without trailing zeros
  bool fast_ = true;
  // What few versions need, kept out of line so that versions stay cheap to move; shared,
  // since a version does not change once parsed.
  struct Overflow {
    std::vector<Num> release;       // the numbers after the first kInline
    std::vector<std::string> bigs;  // numbers of 20 digits and more
    std::string local;              // normal form of the local part, such as "ubuntu.1"
  };
  std::shared_ptr<Overflow> overflow_;
  std::string_view local_text() const {
    return overflow_ ? std::string_view(overflow_->local) : std::string_view();
  }
  Overflow& overflow() {
    if (!overflow_) overflow_ = std::make_shared<Overflow>();
    return *overflow_;
  }
};

// The text of a version in normal form, with trailing ".0" of the release removed when asked;
// a text that is no valid version comes back as it is.
std::string canonicalize_version(std::string_view version, bool strip_trailing_zero = true);

}  // namespace dorvy::packaging
