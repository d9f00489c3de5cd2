#include "config/template.hpp"

#include "errors.hpp"

namespace dorvy::config {

std::string fill_template(std::string_view, const std::map<std::string, std::string>&) {
  throw NotImplementedError("templates are not built yet");
}

}  // namespace dorvy::config
