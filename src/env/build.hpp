// The source distribution build and the clean-up of build artifacts.
#pragma once

#include "env/venv.hpp"

namespace dorvy::env {

void build_sdist(const VirtualEnvironment& venv);
void clean();

}  // namespace dorvy::env
