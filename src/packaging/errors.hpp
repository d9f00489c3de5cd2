// Error kinds of the standards library. They carry a message meant for the user, which
// main() prints as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace dorvy::packaging {

struct PackagingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InvalidVersion : PackagingError {
  using PackagingError::PackagingError;
};
struct InvalidSpecifier : PackagingError {
  using PackagingError::PackagingError;
};
struct InvalidMarker : PackagingError {
  using PackagingError::PackagingError;
};
struct InvalidRequirement : PackagingError {
  using PackagingError::PackagingError;
};
// A marker compares two values with an operator that fits neither versions nor strings.
struct UndefinedComparison : PackagingError {
  using PackagingError::PackagingError;
};
// A marker names a variable that the evaluation environment does not hold.
struct UndefinedEnvironmentName : PackagingError {
  using PackagingError::PackagingError;
};

}  // namespace dorvy::packaging
