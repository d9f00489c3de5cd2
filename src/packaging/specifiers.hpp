// PEP 440 version specifiers: single clauses and comma-separated sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/version.hpp"

namespace dorvy::packaging {

class Specifier {
 public:
  // Raises InvalidSpecifier naming `text`.
  explicit Specifier(std::string_view text);
  // The same without raising: no value for an invalid text.
  static std::optional<Specifier> try_parse(std::string_view text);

  // The operator and the version text as written (surrounding blanks removed).
  const std::string& op() const { return operator_; }
  const std::string& version() const { return version_; }
  std::string str() const { return operator_ + version_; }

  // Whether pre-releases match when the caller does not say: when the clause itself names one
  // with an inclusive operator. Raises InvalidVersion for an arbitrary-equality text that is no
  // version.
  bool prereleases() const;

  bool contains(const Version& version, std::optional<bool> prereleases = std::nullopt) const;
  // Raises InvalidVersion when `version` is not a version.
  bool contains(std::string_view version, std::optional<bool> prereleases = std::nullopt) const;

  // Clauses are equal when operator and canonical version agree (">=1.0" and ">=1.0.0").
  friend bool operator==(const Specifier& a, const Specifier& b);

  enum class Op : uint8_t {
    kCompatible,
    kEqual,
    kNotEqual,
    kLessEqual,
    kGreaterEqual,
    kLess,
    kGreater,
    kArbitrary
  };

 private:
  Specifier() = default;
  static bool parse_into(std::string_view text, Specifier& out);
  bool compare_equal(const Version& prospective) const;
  bool compare_wildcard(const Version& prospective, const std::vector<std::string>& spec) const;

  Op kind_ = Op::kEqual;
  bool wildcard_ = false;
  // Whether the version names a pre-release; kUnknown when the text is no version, which
  // raises only when asked.
  enum class Prerelease : std::int8_t { kNo, kYes, kUnknown };
  Prerelease prerelease_ = Prerelease::kNo;
  std::string operator_;
  std::string version_;
  std::optional<Version> parsed_;  // absent for wildcards and non-versions
  // The release parts a version must start with: those of "==1.2.*", and of "~=1.2.3" (1.2).
  std::vector<std::string> prefix_parts_;
};

class SpecifierSet {
 public:
  SpecifierSet() = default;
  // Comma-separated clauses; the empty text is the empty set. Raises InvalidSpecifier.
  explicit SpecifierSet(std::string_view text);

  // The clauses in written order, a clause equal to an earlier one left out.
  auto begin() const { return specs_.begin(); }
  auto end() const { return specs_.end(); }
  size_t size() const { return specs_.size(); }
  bool empty() const { return specs_.empty(); }

  // The clauses' text forms sorted and joined by ",".
  std::string str() const;

  std::optional<bool> prereleases() const;
  bool contains(const Version& version, std::optional<bool> prereleases = std::nullopt) const;
  bool contains(std::string_view version, std::optional<bool> prereleases = std::nullopt) const;

 private:
  std::vector<Specifier> specs_;
};

}  // namespace dorvy::packaging
