/*
 * Checks how wheels are built and tested in containers: the tags and image names, the generated
 * shell scripts, the search for a finished wheel and the errors raised when docker or a wheel is
 * absent. The naming and script functions are compared as plain text, the longer scripts against
 * golden files whose markers golden() fills in. The wheel search works on the current directory,
 * so its fixture switches into a scratch directory around each lookup. The docker tests run their
 * bodies in a child process with a fake docker, so no container is started.
 */
#include "wheel/wheel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "settings.hpp"
#include "test_support.hpp"

namespace dorvy::wheel {
namespace {

namespace fs = std::filesystem;
using testing::ChangeDir;
using testing::message_of;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

TEST(WheelTags, EveryDotIsRemoved) {
  // The version isn't validated: 3.13.1 keeps its patch digit and becomes cp3131, and an empty
  // version leaves the bare prefix twice.
  const std::pair<std::string, std::string> cases[] = {
      {"3.11", "cp311-cp311"}, {"3.9", "cp39-cp39"}, {"3.13.1", "cp3131-cp3131"},
      {"3", "cp3-cp3"},        {"", "cp-cp"},
  };
  for (const auto& [version, tag] : cases) {
    EXPECT_EQ(get_python_interpreter(version), tag) << version;
  }
}

// With musl the version is 1_2 for each architecture here. Otherwise armv7l takes 2_35, riscv64
// takes 2_39 and the rest 2_34. "MUSL" is not "musl", so armv7l with it lands on 2_35. The
// architecture is copied into the name as given.
TEST(WheelImages, ChosenByCLibraryThenArchitecture) {
  struct Case {
    std::string arch, libc, image;
  };
  const Case cases[] = {
      {"armv7l", "musl", "musllinux_1_2_armv7l"},
      {"riscv64", "musl", "musllinux_1_2_riscv64"},
      {"x86_64", "musl", "musllinux_1_2_x86_64"},
      {"armv7l", "glibc", "manylinux_2_35_armv7l"},
      {"riscv64", "glibc", "manylinux_2_39_riscv64"},
      {"aarch64", "glibc", "manylinux_2_34_aarch64"},
      {"x86_64", "glibc", "manylinux_2_34_x86_64"},
      // Exact, case-sensitive comparisons; anything unknown falls through to 2_34.
      {"ARMV7L", "glibc", "manylinux_2_34_ARMV7L"},
      {"armv7l", "MUSL", "manylinux_2_35_armv7l"},
      {"sparc", "other", "manylinux_2_34_sparc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_manylinux_image(c.arch, c.libc), c.image) << c.arch << " " << c.libc;
  }
}

TEST(WheelImages, ReferenceNamesRegistryAndLatestTag) {
  EXPECT_EQ(build_image_reference("aarch64", "musl"),
            std::string(BUILD_IMAGE_REGISTRY) + "/pypa/musllinux_1_2_aarch64:latest");
  EXPECT_EQ(emulator_args(),
            (std::vector<std::string>{"docker", "run", "--privileged", "--rm",
                                      std::string(EMULATOR_IMAGE), "--install", "all"}));
}

TEST(WheelSettings, DefaultsAreUsable) {
  EXPECT_FALSE(BUILD_IMAGE_REGISTRY.empty());
  // The reference is built as registry, then "/pypa/", then the image, so a slash here would add a
  // path level.
  EXPECT_EQ(BUILD_IMAGE_REGISTRY.find('/'), std::string_view::npos) << "a host, not a path";
  EXPECT_FALSE(EMULATOR_IMAGE.empty());
  EXPECT_NE(TEST_GIT_EMAIL.find('@'), std::string_view::npos);
  // The address sits between single quotes in the test script.
  EXPECT_EQ(TEST_GIT_EMAIL.find('\''), std::string_view::npos);
}

// A golden script from tests/golden with its markers filled in; the setup text goes in last,
// unchanged, so markers are never looked for inside it.
std::string golden(const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& values,
                   const std::string& setup = "") {
  std::string text = testing::read_file(fs::path(DORVY_GOLDEN_DIR) / name);
  // Each pair is copied, not referenced, because the marker is rewritten with its @ signs.
  for (auto [marker, value] : values) {
    marker = "@" + marker + "@";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.replace(at, marker.size(), value);
      // Stepping past the inserted value keeps the search from looking inside it, so a value that
      // holds its own marker can't loop forever.
      at += value.size();
    }
  }
  const auto at = text.find("@SETUP@");
  if (at == std::string::npos) ADD_FAILURE() << name << " has no @SETUP@ marker";
  // The 7 is the length of "@SETUP@", and only the first such marker is replaced. Without one the
  // text comes back unfilled, after the failure has been recorded.
  return at == std::string::npos ? text : text.replace(at, 7, setup);
}

std::string pure_script() { return golden("build_pure.sh", {{"TAG", "cp311-cp311"}}); }

// Both ways of giving no setup, and two architectures, must yield the same golden text.
TEST(WheelBuildScript, PureBuildHasEmptyRepairLines) {
  EXPECT_EQ(build_script(false, "x86_64", "3.11", std::nullopt), pure_script());
  // An empty setup text is the same as none.
  EXPECT_EQ(build_script(false, "x86_64", "3.11", std::string()), pure_script());
  // The architecture appears only in the repair lines, which a pure build leaves empty.
  EXPECT_EQ(build_script(false, "aarch64", "3.11", std::nullopt), pure_script());
}

TEST(WheelBuildScript, NativeBuildRepairsAndReplacesTheWheel) {
  const std::string setup = "yum install -y libffi-devel";
  EXPECT_EQ(build_script(true, "aarch64", "3.12", setup),
            golden("build_native.sh", {{"TAG", "cp312-cp312"}, {"ARCH", "aarch64"}}, setup));
  const std::string x86 = build_script(true, "x86_64", "3.11", std::nullopt);
  // The line breaks around each pattern make it match a whole line, so extra options or a
  // different order of words would fail the check.
  EXPECT_NE(x86.find("\nauditwheel repair dist/*_x86_64.whl\n"), std::string::npos);
  EXPECT_NE(x86.find("\nrm -f dist/*_x86_64.whl\n"), std::string::npos);
  EXPECT_NE(x86.find("\npython -m build --wheel \n"), std::string::npos) << "trailing blank kept";
}

TEST(WheelBuildScript, MultiLineSetupIsInsertedUnchanged) {
  const std::string setup = "echo 'one'\n\"two\" $HOME\n\tthree\n";
  const std::string script = build_script(false, "x86_64", "3.11", setup);
  // These two lines of the script enclose the place where the setup text goes, with the second
  // one's leading line break following the text.
  const std::string before = "trap hand_back EXIT\n";
  const std::string after = "\nrm -rf build/\n";
  const auto start = script.find(before) + before.size();
  // The setup ends in a line break and the next piece starts with one, so a blank line must remain
  // between them; trimming the text would break this.
  EXPECT_EQ(script.substr(start, setup.size() + after.size()), setup + after);
  // The total length rules out changes elsewhere: the script may grow by exactly the length of the
  // setup text.
  EXPECT_EQ(script.size(), pure_script().size() + setup.size());
}

TEST(WheelTestPieces, ImagesAndToolchains) {
  EXPECT_EQ(test_image("3.11", "glibc"), "python:3.11");
  EXPECT_EQ(test_image("3.12", "musl"), "python:3.12-alpine");
  EXPECT_EQ(install_rust("musl"),
            "apk add --no-cache gcc musl-dev python3-dev libffi-dev openssl-dev cargo pkgconfig;");
  EXPECT_EQ(install_rust("glibc"),
            "apt-get update;DEBIAN_FRONTEND=\"noninteractive\" apt-get install -y rustc cargo;");
  // Unlike the image choice, which falls back for unknown names, this function has no default and
  // raises an error that names the library.
  EXPECT_EQ(message_of<NotImplementedError>([] { install_rust("uclibc"); }),
            "ERROR: Unknown libc uclibc");
}

TEST(WheelTestPieces, PlatformTable) {
  struct Case {
    std::string arch, libc, platform;
    bool toolchain;
  };
  // In these rows i686, s390x and riscv64 need the toolchain with whichever library is listed,
  // ppc64le and armv7l only with musl, and x86_64 and aarch64 not at all. Only i686 and armv7l get
  // a translated platform name. The match is exact, so I686 passes through as linux/I686 without a
  // toolchain.
  const Case cases[] = {
      {"i686", "glibc", "linux/386", true},         {"i686", "musl", "linux/386", true},
      {"s390x", "glibc", "linux/s390x", true},      {"riscv64", "musl", "linux/riscv64", true},
      {"riscv64", "glibc", "linux/riscv64", true},  {"ppc64le", "glibc", "linux/ppc64le", false},
      {"ppc64le", "musl", "linux/ppc64le", true},   {"armv7l", "glibc", "linux/arm/v7", false},
      {"armv7l", "musl", "linux/arm/v7", true},     {"x86_64", "musl", "linux/x86_64", false},
      {"aarch64", "glibc", "linux/aarch64", false}, {"I686", "glibc", "linux/I686", false},
  };
  for (const auto& c : cases) {
    const auto platform = test_platform(c.arch, c.libc);
    EXPECT_EQ(platform.platform, c.platform) << c.arch << " " << c.libc;
    EXPECT_EQ(platform.toolchain, c.toolchain) << c.arch << " " << c.libc;
  }
}

std::string test_body(const std::string& wheel, const std::string& setup) {
  // The address is read from the settings, so changing it there needs no change to the golden
  // file.
  return golden("test.sh", {{"WHEEL", wheel}, {"EMAIL", std::string(TEST_GIT_EMAIL)}}, setup);
}

// The order of the prefixes is fixed: toolchain, then git, then the common body. Git is added for
// musl only. So i686 with musl gets all three parts, x86_64 with musl gets git and the body, and
// ppc64le with glibc gets the body alone.
TEST(WheelTestScript, PrefixesByArchitectureAndCLibrary) {
  const std::string musl_rust =
      "apk add --no-cache gcc musl-dev python3-dev libffi-dev openssl-dev cargo pkgconfig;";
  const std::string apt_rust =
      "apt-get update;DEBIAN_FRONTEND=\"noninteractive\" apt-get install -y rustc cargo;";
  const std::string git = "apk add --no-cache git;";
  const std::string wheel = "dist/pkg-1.0-py3-none-any.whl";
  const std::string body = test_body(wheel, "");
  struct Case {
    std::string arch, libc, script;
  };
  const Case cases[] = {
      {"x86_64", "glibc", body},
      {"x86_64", "musl", git + body},
      {"aarch64", "glibc", body},
      {"i686", "musl", musl_rust + git + body},
      {"i686", "glibc", apt_rust + body},
      {"s390x", "glibc", apt_rust + body},
      {"riscv64", "musl", musl_rust + git + body},
      {"riscv64", "glibc", apt_rust + body},
      {"ppc64le", "glibc", body},
      {"ppc64le", "musl", musl_rust + git + body},
      {"armv7l", "glibc", body},
      {"armv7l", "musl", musl_rust + git + body},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test_script(wheel, c.arch, c.libc, std::nullopt), c.script)
        << c.arch << " " << c.libc;
  }
}

TEST(WheelTestScript, SetupAndWheelPathGoInUnchanged) {
  const std::string wheel = "wheelhouse/odd name \"quoted\".whl";
  // An empty setup text must give the same script as none, as it does for the build script.
  EXPECT_EQ(test_script(wheel, "x86_64", "glibc", std::string()), test_body(wheel, ""));
  const std::string setup = "apt-get install -y libxml2\nexport A=1";
  EXPECT_EQ(test_script(wheel, "x86_64", "glibc", setup), test_body(wheel, setup));
}

// The error comes from the toolchain step, which aarch64 skips, so the same unknown library goes
// unnoticed there. It isn't musl either, so no git line is added.
TEST(WheelTestScript, UnknownCLibraryFailsOnlyWhereTheToolchainIsNeeded) {
  EXPECT_THROW(test_script("w.whl", "i686", "bionic", std::nullopt), NotImplementedError);
  EXPECT_EQ(test_script("w.whl", "aarch64", "bionic", std::nullopt), test_body("w.whl", ""));
}

// Each test lays out empty files in its own scratch directory and asks for a wheel by
// architecture. Only names and places matter to the search, never the contents.
class WheelSearch : public ::testing::Test {
 protected:
  // The tests count on write_file making missing parent directories, as with dist/sub.
  void touch(const std::string& relative) { write_file(dir_.path() / relative, ""); }
  std::optional<std::string> found(const std::string& arch) {
    // find_wheel takes no directory and looks below the current one, which is also why the
    // expected results are relative paths such as "dist/...". The change applies to the test
    // process itself and must end with this scope.
    ChangeDir into(dir_.path());
    auto wheel = find_wheel(arch);
    if (!wheel) return std::nullopt;
    return wheel->string();
  }
  // What the directory scan yields first, as the search names it.
  std::string first_entry(const std::string& directory) {
    // The order of a directory scan is unspecified, so the expected entry is taken from a scan
    // rather than assumed to be the first by name.
    for (const auto& entry : fs::directory_iterator(dir_.path() / directory)) {
      return directory + "/" + entry.path().filename().string();
    }
    return "";
  }
  TempDir dir_;
};

// A missing directory and one without a matching file both give an empty result, not an error.
TEST_F(WheelSearch, NothingToFind) {
  EXPECT_EQ(found("x86_64"), std::nullopt);
  fs::create_directory(dir_.path() / "dist");
  touch("dist/notes.txt");
  touch("dist/pkg-1.0.WHL");                   // case-sensitive
  touch("dist/sub/pkg-1.0-py3-none-any.whl");  // no descent
  EXPECT_EQ(found("x86_64"), std::nullopt);
}

TEST_F(WheelSearch, WheelhouseComesBeforeDist) {
  touch("wheelhouse/pkg-1.0-cp311-cp311-manylinux_2_34_x86_64.whl");
  touch("dist/pkg-1.0-cp311-cp311-linux_x86_64.whl");
  EXPECT_EQ(found("x86_64"), "wheelhouse/pkg-1.0-cp311-cp311-manylinux_2_34_x86_64.whl");
  // Any wheel in wheelhouse wins over a better match in dist.
  EXPECT_EQ(found("aarch64"), "wheelhouse/pkg-1.0-cp311-cp311-manylinux_2_34_x86_64.whl");
}

// The generic wheel is found while it is alone. Once a name ending in _aarch64.whl appears, that
// one wins whatever the scan order.
TEST_F(WheelSearch, ArchitectureMatchBeforeAnyWheel) {
  touch("dist/pkg-1.0-py3-none-any.whl");
  EXPECT_EQ(found("aarch64"), "dist/pkg-1.0-py3-none-any.whl");
  touch("dist/pkg-1.0-cp311-cp311-manylinux_2_34_aarch64.whl");
  EXPECT_EQ(found("aarch64"), "dist/pkg-1.0-cp311-cp311-manylinux_2_34_aarch64.whl");
  // Case matters, and the architecture must follow an underscore: these fall back to "*.whl".
  const auto first = first_entry("dist");
  // Two wheels now match the fallback and either may come first in the scan, hence the comparison
  // with first_entry(). The name "arch64" fails the exact match because the letter before it in
  // the file name is an "a", not an underscore.
  EXPECT_EQ(found("AARCH64"), first);
  EXPECT_EQ(found("arch64"), first);
}

TEST_F(WheelSearch, MissingOrNonDirectoryWheelhouseIsSkipped) {
  // The name exists but can't be scanned, and the search has to move on to dist instead of
  // stopping with an error.
  touch("wheelhouse");  // a file, not a directory
  touch("dist/pkg-1.0-cp311-cp311-linux_i686.whl");
  EXPECT_EQ(found("i686"), "dist/pkg-1.0-cp311-cp311-linux_i686.whl");
}

// None of the three names the architecture, so the fallback decides, and it takes the first one
// scanned without sorting.
TEST_F(WheelSearch, FirstInDirectoryOrder) {
  touch("dist/a-1.0-py3-none-any.whl");
  touch("dist/b-1.0-py3-none-any.whl");
  touch("dist/c-1.0-py3-none-any.whl");
  EXPECT_EQ(found("x86_64"), first_entry("dist"));
}

// A PATH holding only a scratch directory, for the docker check.
// Each body runs in a forked child whose PATH holds only the fake's directory, so the test
// process's own environment never changes.
class DockerOnPath : public ::testing::Test {
 protected:
  // The body's return value becomes the status, unless an error ends the child first. The child
  // also starts in the current directory of the test, so a ChangeDir made beforehand holds inside
  // the body.
  testing::CapturedStreams on_path(const std::function<int()>& body) {
    return testing::run_like_main([&] {
      ::setenv("PATH", bin_.path().c_str(), 1);
      return body();
    });
  }
  void fake_docker(int status) {
    // Output goes to both streams whatever the status, so a check that judged by the text would
    // give the wrong answer for status 1.
    write_script(bin_.path() / "docker",
                 "echo 'Docker version 24.0.7, build afdd53b'\necho noise >&2\nexit " +
                     std::to_string(status) + "\n");
  }
  // The fake is kept apart from the project directory, so the wheel search never meets it.
  TempDir bin_;
  TempDir project_;
};

TEST_F(DockerOnPath, CheckFollowsTheExitStatus) {
  // The value 3 for "not available" can't be confused with the status 1 that the other tests see
  // for a reported error.
  auto check = [] { return check_docker() ? 0 : 3; };
  EXPECT_EQ(on_path(check).status, 3) << "no docker on PATH";
  fake_docker(0);
  EXPECT_EQ(on_path(check).status, 0);
  fake_docker(1);
  EXPECT_EQ(on_path(check).status, 3);
}

TEST_F(DockerOnPath, BuildWithoutDockerExitsWithStatusOne) {
  ChangeDir into(project_.path());
  // No fake is written here, so the PATH directory is empty. The return of 0 would be seen only if
  // the build came back normally, so status 1 shows that it did not.
  auto result = on_path([] {
    build_manylinux_wheel(false, "aarch64", "glibc", "3.11", std::nullopt);
    return 0;
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Docker is not available\n");
}

TEST_F(DockerOnPath, WheelTestNeedsAnExistingWheel) {
  // Docker has to look available, or the run would end at that check and never reach the wheel
  // lookup.
  fake_docker(0);
  ChangeDir into(project_.path());
  auto missing = on_path([] {
    test_manylinux_wheel(std::nullopt, "aarch64", "glibc", "3.11", std::nullopt);
    return 0;
  });
  EXPECT_EQ(missing.status, 1) << "no error without a wheel";
  EXPECT_EQ(missing.err, "Error: No wheel found for architecture aarch64\n");
  // A given path is not searched: it must exist as it stands.
  write_file(project_.path() / "dist/pkg-1.0-py3-none-any.whl", "");
  auto given = on_path([] {
    return testing::raising_only<FileNotFoundError>([] {
      // The dist directory now holds a generic wheel that a search would accept for this
      // architecture, so the error shows that the given path was used alone.
      test_manylinux_wheel(fs::path("dist/other.whl"), "x86_64", "glibc", "3.11", std::nullopt);
      return 0;
    });
  });
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.err, "Error: No wheel found for architecture x86_64\n");
}

}  // namespace
}  // namespace dorvy::wheel
