// Facts of the installation: where dorvy's own directory is, also without /proc.
#include "settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace dorvy {
namespace {

namespace fs = std::filesystem;
using dorvy::testing::TempDir;
using dorvy::testing::write_file;
using dorvy::testing::write_script;

TEST(ModulePath, IsTheParentOfTheExecutablesDirectory) {
  fs::path executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(MODULE_PATH(), executable.parent_path().parent_path().string());
  EXPECT_EQ(&MODULE_PATH(), &MODULE_PATH());
}

TEST(LocateProgram, FindsTheExecutableFromArgumentZero) {
  TempDir dir;
  const fs::path root = dir.path();
  write_script(root / "bin/dorvy", "exit 0\n");
  write_file(root / "plain/dorvy", "not executable\n");
  fs::create_directories(root / "directory/dorvy");
  fs::create_directories(root / "links");
  fs::create_symlink("../bin/dorvy", root / "links/dorvy");
  const std::string found = (root / "bin/dorvy").string();
  struct Case {
    const char* argv0;
    fs::path start;
    std::string search_path;
    std::string expected;  // empty: not found
  };
  const Case cases[] = {
      {"", root, "bin", ""},
      {"/absolute/missing/dorvy", root, "bin", ""},
      {"unused", root, "", ""},
      // A name with a slash is taken against the start directory, never looked up.
      {"bin/dorvy", root, "", found},
      {"./bin/dorvy", root, "/nowhere", found},
      {"../bin/dorvy", root / "plain", "", found},
      {"dorvy", root, "/nowhere", ""},
      {"plain/dorvy", root, "bin", ""},
      {found.c_str(), "/", "", found},
      // A bare name: the first executable file on the search path.
      {"dorvy", root, "/nowhere:plain:directory:bin", found},
      {"dorvy", "/", (root / "bin").string(), found},
      {"dorvy", root, "/nowhere:links", found},
      // An empty entry, at either end or inside, stands for the start directory.
      {"dorvy", root / "bin", "/nowhere:", found},
      {"dorvy", root / "bin", ":/nowhere", found},
      {"dorvy", root / "bin", "/nowhere::/x", found},
      {"dorvy", root / "bin", "", found},
  };
  for (const auto& c : cases) {
    auto located = locate_program(c.argv0, c.start, c.search_path);
    EXPECT_EQ(located ? located->string() : "", c.expected)
        << c.argv0 << " from " << c.start << " on '" << c.search_path << "'";
  }
}

}  // namespace
}  // namespace dorvy
