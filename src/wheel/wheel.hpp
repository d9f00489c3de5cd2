// Wheels built and tested inside manylinux, musllinux and python containers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dorvy::wheel {

bool check_docker();
std::string get_python_interpreter(const std::string& python_version);
std::string get_manylinux_image(const std::string& arch, const std::string& libc);

void build_manylinux_wheel(bool native, const std::string& arch, const std::string& libc,
                           const std::string& python, const std::optional<std::string>& setup);

void test_manylinux_wheel(const std::optional<std::filesystem::path>& wheel_path,
                          const std::optional<std::string>& arch,
                          const std::optional<std::string>& libc,
                          const std::optional<std::string>& python,
                          const std::optional<std::string>& setup);

}  // namespace dorvy::wheel
