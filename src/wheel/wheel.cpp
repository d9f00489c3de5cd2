#include "wheel/wheel.hpp"

#include <fnmatch.h>

#include <string_view>

#include "env/process.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "settings.hpp"

namespace dorvy::wheel {

namespace fs = std::filesystem;

namespace {

// Both container commands need a working client first; without one there is nothing to try.
void require_docker() {
  if (check_docker()) return;
  throw Error("Error: Docker is not available");
}

// Containers write to our own streams, and any non-zero status is a failure of the command.
void run_container(const env::Args& args) {
  env::run_process(args, {.capture = false, .env = std::nullopt, .check = true});
}

// Registration goes by the requested text alone, not the host: only "x86_64" skips it.
void register_emulators_unless_native(const std::string& arch) {
  if (arch != "x86_64") run_container(emulator_args());
}

std::string project_volume() { return fs::current_path().string() + ":/src"; }

// Names in `directory` matching `pattern` as a shell glob would (a leading dot is not matched
// by "*"), in the order the directory yields them.
std::vector<std::string> matching_names(const fs::path& directory, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return names;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(name);
  }
  return names;
}

// Run right after "cd /src" in both container scripts: whatever the container writes runs as
// root, so however the script ends, every entry under /src that root owns goes back to the owner
// of the mounted directory, and the script's own status is kept. Links are changed, never
// followed. Other mounts inside /src (bind mounts from the same device too, which -xdev cannot
// tell apart) are left alone: their mount points are pruned, an escaped or glob character in
// one standing for any single character, which can only prune more.
constexpr std::string_view kHandBackToOwner =
    "owner=$(stat -c '%u:%g' .)\n"
    "hand_back() {\n"
    "  status=$?\n"
    "  if [ \"${owner%%:*}\" != 0 ]; then\n"
    "    set -f\n"
    "    set -- $(awk 'index($5, \"/src/\") == 1 { gsub(/\\\\[0-7][0-7][0-7]|[[*?]/, \"?\", $5); "
    "print \"-path\", $5, \"-prune\", \"-o\" }' /proc/self/mountinfo)\n"
    "    find /src -xdev \"$@\" -user 0 -exec chown -h \"$owner\" {} + || status=1\n"
    "  fi\n"
    "  exit \"$status\"\n"
    "}\n"
    "trap hand_back EXIT\n";

const std::string& required(const std::optional<std::string>& value, const char* what) {
  if (!value) throw ValueError(std::string("No ") + what + " given for the wheel test");
  return *value;
}

}  // namespace

bool check_docker() {
  try {
    auto result = env::run_process({"docker", "--version"},
                                   {.capture = true, .env = std::nullopt, .check = false});
    return result.returncode == 0;
  } catch (const FileNotFoundError&) {
    return false;
  }
}

std::string get_python_interpreter(const std::string& python_version) {
  std::string digits;
  for (char c : python_version) {
    if (c != '.') digits += c;
  }
  return "cp" + digits + "-cp" + digits;
}

// The oldest glibc whose build image exists for each architecture: armv7l and riscv64 came to
// manylinux later than the others.
std::string get_manylinux_image(const std::string& arch, const std::string& libc) {
  if (libc == "musl") return "musllinux_1_2_" + arch;
  if (arch == "armv7l") return "manylinux_2_35_" + arch;
  if (arch == "riscv64") return "manylinux_2_39_" + arch;
  return "manylinux_2_34_" + arch;
}

std::string build_image_reference(const std::string& arch, const std::string& libc) {
  return std::string(BUILD_IMAGE_REGISTRY) + "/pypa/" + get_manylinux_image(arch, libc) + ":latest";
}

std::vector<std::string> emulator_args() {
  return {"docker", "run", "--privileged", "--rm", std::string(EMULATOR_IMAGE), "--install", "all"};
}

std::string build_script(bool native, const std::string& arch, const std::string& python,
                         const std::optional<std::string>& setup) {
  const std::string tag = get_python_interpreter(python);
  // A pure build asks the backend not to compile the package with Nuitka.
  const char* flags = native ? "" : "--config-setting=build_with_nuitka=false";

  std::string script;
  script += "\nset -e\nmanylinux-interpreters ensure \"";
  script += tag;
  script += "\"\nPATH=\"/opt/python/";
  script += tag;
  script += "/bin:$PATH\"\ncd /src\n";
  script += kHandBackToOwner;
  script += setup.value_or("");
  script += "\nrm -rf build/\npython -m pip install --upgrade build\npython -m build --wheel ";
  script += flags;
  script += "\n";
  if (native) script += "auditwheel repair dist/*_" + arch + ".whl";
  script += "\n";
  if (native) script += "rm -f dist/*_" + arch + ".whl";
  script += "\n";
  if (native) script += "mv wheelhouse/* dist/";
  script += "\nrm -rf wheelhouse/\n";
  return script;
}

void build_manylinux_wheel(bool native, const std::string& arch, const std::string& libc,
                           const std::string& python, const std::optional<std::string>& setup) {
  require_docker();
  const std::string image = build_image_reference(arch, libc);
  const std::string script = build_script(native, arch, python, setup);
  print_out("Building manylinux wheel for " + arch + " (" + libc + ") with Python " + python +
            "...");
  register_emulators_unless_native(arch);
  run_container(
      {"docker", "run", "--rm", "-v", project_volume(), image, "/bin/bash", "-ec", script});
  print_out("Manylinux wheel built for " + arch);
}

std::optional<fs::path> find_wheel(const std::string& arch) {
  for (const char* directory : {"wheelhouse", "dist"}) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) continue;
    auto names = matching_names(directory, "*_" + arch + ".whl");
    if (names.empty()) names = matching_names(directory, "*.whl");
    if (!names.empty()) return fs::path(std::string(directory) + "/" + names.front());
  }
  return std::nullopt;
}

std::string install_rust(const std::string& libc) {
  if (libc == "musl") {
    return "apk add --no-cache gcc musl-dev python3-dev libffi-dev openssl-dev cargo pkgconfig;";
  }
  if (libc == "glibc") {
    return "apt-get update;DEBIAN_FRONTEND=\"noninteractive\" apt-get install -y rustc cargo;";
  }
  throw NotImplementedError("ERROR: Unknown libc " + libc);
}

std::string test_image(const std::string& python, const std::string& libc) {
  if (libc == "musl") return "python:" + python + "-alpine";
  return "python:" + python;
}

// Where the python image offers no ready wheels of the test dependencies for the platform, pip
// builds them from source, which needs the Rust toolchain in the container first.
TestPlatform test_platform(const std::string& arch, const std::string& libc) {
  if (arch == "i686") return {"linux/386", true};
  if (arch == "s390x") return {"linux/s390x", true};
  if (arch == "riscv64") return {"linux/riscv64", true};
  if (arch == "ppc64le") return {"linux/ppc64le", libc == "musl"};
  if (arch == "armv7l") return {"linux/arm/v7", libc == "musl"};
  return {"linux/" + arch, false};
}

std::string test_script(const std::string& wheel, const std::string& arch, const std::string& libc,
                        const std::optional<std::string>& setup) {
  std::string script;
  script += "\nset -e\ncd /src\n";
  script += kHandBackToOwner;
  script += setup.value_or("");
  script += "\npip install --root-user-action=ignore \"";
  script += wheel;
  script += "\"[test]\ngit config --global user.email '";
  script += TEST_GIT_EMAIL;
  script +=
      "'\ngit config --global user.name \"Test Runner\"\ngit config --global init.defaultBranch "
      "trunk\nmkdir -p /tmp/test\ncd /tmp/test;\ncp -r /src/tests .\npython -m pytest -vv "
      "tests\n";
  // The musl prefix goes on first, so the toolchain command ends up in front of it.
  if (libc == "musl") script = "apk add --no-cache git;" + script;
  if (test_platform(arch, libc).toolchain) script = install_rust(libc) + script;
  return script;
}

void test_manylinux_wheel(const std::optional<fs::path>& wheel_path,
                          const std::optional<std::string>& arch_given,
                          const std::optional<std::string>& libc_given,
                          const std::optional<std::string>& python_given,
                          const std::optional<std::string>& setup) {
  require_docker();
  const std::string& arch = required(arch_given, "architecture");
  const std::string& libc = required(libc_given, "C library");
  const std::string& python = required(python_given, "Python version");

  std::optional<fs::path> wheel = wheel_path ? wheel_path : find_wheel(arch);
  std::error_code error;
  if (!wheel || !fs::exists(*wheel, error)) {
    throw FileNotFoundError("Error: No wheel found for architecture " + arch);
  }

  if (arch == "riscv64" && python == "3.11" && libc == "glibc") {
    print_err(
        "WARNING: python image does not support cp311-manylinux_2_39_riscv64, exiting without "
        "error");
    return;
  }
  const std::string image = test_image(python, libc);
  const std::string script = test_script(wheel->string(), arch, libc, setup);
  const std::string platform = test_platform(arch, libc).platform;

  register_emulators_unless_native(arch);
  print_out("Testing wheel " + wheel->string() + " on " + image + "...");
  run_container({"docker", "run", "--rm", "--volume", project_volume(), "--platform=" + platform,
                 image, "/bin/sh", "-ec", script});
  print_out("Wheel tests passed");
}

}  // namespace dorvy::wheel
