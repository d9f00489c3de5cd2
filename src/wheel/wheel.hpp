// Wheels built and tested inside manylinux, musllinux and python containers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorvy::wheel {

// True when "docker --version" starts and exits with status 0; a missing client is false.
bool check_docker();
// "cp311-cp311" for "3.11": every dot removed, nothing validated.
std::string get_python_interpreter(const std::string& python_version);
// The manylinux or musllinux image name (without registry or tag) for a target.
std::string get_manylinux_image(const std::string& arch, const std::string& libc);

void build_manylinux_wheel(bool native, const std::string& arch, const std::string& libc,
                           const std::string& python, const std::optional<std::string>& setup);

void test_manylinux_wheel(const std::optional<std::filesystem::path>& wheel_path,
                          const std::optional<std::string>& arch,
                          const std::optional<std::string>& libc,
                          const std::optional<std::string>& python,
                          const std::optional<std::string>& setup);

// The pieces of the two commands above, pure so that they can be checked on their own.

// The full build image reference: registry, "/pypa/", image name, ":latest".
std::string build_image_reference(const std::string& arch, const std::string& libc);
// The argument vector that registers emulators for foreign architectures.
std::vector<std::string> emulator_args();
// The script run with /bin/bash -ec in the build container.
std::string build_script(bool native, const std::string& arch, const std::string& python,
                         const std::optional<std::string>& setup);

// The first wheel in wheelhouse/ then dist/ of the working directory, preferring names that end
// in "_<arch>.whl"; the path is relative ("wheelhouse/<name>"). No value when there is none.
std::optional<std::filesystem::path> find_wheel(const std::string& arch);
// The command that installs the Rust toolchain in the test image; NotImplementedError for a C
// library other than "musl" and "glibc".
std::string install_rust(const std::string& libc);
// "python:<version>", with "-alpine" for musl.
std::string test_image(const std::string& python, const std::string& libc);

struct TestPlatform {
  std::string platform;  // the --platform value, such as "linux/arm/v7"
  bool toolchain;        // whether the Rust toolchain command goes in front of the script
};
TestPlatform test_platform(const std::string& arch, const std::string& libc);

// The script run with /bin/sh -ec in the test container, with the musl and toolchain prefixes
// that `arch` and `libc` call for.
std::string test_script(const std::string& wheel, const std::string& arch, const std::string& libc,
                        const std::optional<std::string>& setup);

}  // namespace dorvy::wheel
