#include "wheel/wheel.hpp"

#include "errors.hpp"

namespace dorvy::wheel {

bool check_docker() { throw NotImplementedError("docker support is not built yet"); }
std::string get_python_interpreter(const std::string&) { throw NotImplementedError("not built yet"); }
std::string get_manylinux_image(const std::string&, const std::string&) {
  throw NotImplementedError("not built yet");
}
void build_manylinux_wheel(bool, const std::string&, const std::string&, const std::string&,
                           const std::optional<std::string>&) {
  throw NotImplementedError("build --wheel is not built yet");
}
void test_manylinux_wheel(const std::optional<std::filesystem::path>&,
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::optional<std::string>&, const std::optional<std::string>&) {
  throw NotImplementedError("test --wheel is not built yet");
}

}  // namespace dorvy::wheel
