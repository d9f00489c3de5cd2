#include "env/build.hpp"

#include "errors.hpp"

namespace dorvy::env {

void build_sdist(const VirtualEnvironment&) { throw NotImplementedError("build --sdist is not built yet"); }
void clean() { throw NotImplementedError("clean is not built yet"); }

}  // namespace dorvy::env
