#include "config/diff.hpp"

#include "errors.hpp"

namespace dorvy::config {

int diff() { throw NotImplementedError("config-diff is not built yet"); }

}  // namespace dorvy::config
