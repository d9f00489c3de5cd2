// Compares the project's pyproject.toml with the filled project template.
#pragma once

namespace dorvy::config {

// Writes one "ERROR: ..." line on standard error per finding; returns the number of findings.
int diff();

}  // namespace dorvy::config
