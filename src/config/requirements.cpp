#include "config/requirements.hpp"

#include "errors.hpp"

namespace dorvy::config {

std::vector<std::string> requirements_not_satisfied_by(const std::vector<std::string>&,
                                                       const std::vector<std::string>&,
                                                       const std::string&) {
  throw NotImplementedError("requirement coverage is not built yet");
}

}  // namespace dorvy::config
