// The clean-up of build artifacts and the source distribution build.
#include "env/build.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "errors.hpp"
#include "test_support.hpp"

namespace dorvy::env {
namespace {

namespace fs = std::filesystem;
using dorvy::testing::ChangeDir;
using dorvy::testing::read_file;
using dorvy::testing::run_like_main;
using dorvy::testing::TempDir;
using dorvy::testing::write_file;

// `clean` as a command body: its status when it returns.
int run_clean() {
  // An error thrown here goes on to run_like_main, which the failure tests below expect to report
  // as status 1 with the message on standard error.
  clean();
  return 0;
}

// Every entry below `root` (links not followed) with its kind and content or target, so that a
// tree can be compared byte for byte before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // Without the option to follow directory links, the iterator lists such a link but does not
  // descend into it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = fs::relative(it->path(), root).string();
    // The link test has to come first: is_directory looks through a link, so a link to a directory
    // would otherwise be recorded as "dir" and its target lost from the comparison.
    if (it->is_symlink()) {
      entries[name] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = "file:" + read_file(it->path());
    }
  }
  return entries;
}

// Names of every entry below `root`, links not followed.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& [name, _kind] : snapshot(root)) names.insert(name);
  return names;
}

TEST(Clean, NothingToRemovePrintsBothLines) {
  TempDir dir;
  write_file(dir.path() / "keep.py", "x = 1\n");
  fs::create_directory(dir.path() / "src");
  // clean takes no path and works on the current directory, so the test must enter the temporary
  // tree before calling it. Being declared after dir, cd is also destroyed before it.
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out, "Cleaning build artifacts...\nClean complete\n");
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"keep.py", "src"}));
}

// Pins where each pattern applies. Names ending in .egg-info or .build go at the top level but
// stay under src, and .dot.egg-info stays because of its leading dot. Bytecode goes at every depth
// tried here, hidden directories included. notes.build.txt and data.pyc.txt merely contain a
// suffix in the middle and stay.
TEST(Clean, RemovesExactlyTheArtifacts) {
  TempDir dir;
  const fs::path& root = dir.path();
  for (const char* file :
       {"build/lib/pkg/mod.py", "dist/pkg-1.0.tar.gz", ".venv/bin/python", "wheelhouse/a.whl",
        "pkg.egg-info/PKG-INFO", "native.build/obj.o", "native.dist/bin", "src/pkg/__init__.py",
        "src/pkg/__pycache__/mod.cpython-311.pyc", "src/pkg/sub/__pycache__/x.pyc",
        "src/pkg/loose.pyc", ".hidden/deep/__pycache__/h.pyc", ".hidden/deep/h.pyc",
        "src/inner.egg-info/PKG-INFO", ".dot.egg-info/PKG-INFO", "src/pkg/data.pyc.txt",
        "src/x.build/keep", "notes.build.txt", "top.pyc"}) {
    write_file(root / file, "content");
  }
  // An empty __pycache__ has no file to give it away, so it shows that the directory itself is
  // matched by name.
  fs::create_directories(root / "empty/__pycache__");
  ChangeDir cd(root);
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_EQ(streams.out, "Cleaning build artifacts...\nClean complete\n");
  // Comparing the whole set catches a removal too many as well as one too few. Parents that lose
  // their last entry stay: src/pkg/sub and .hidden/deep are still listed although nothing is left
  // in them.
  EXPECT_EQ(listing(root), (std::set<std::string>{
                               ".dot.egg-info",
                               ".dot.egg-info/PKG-INFO",
                               ".hidden",
                               ".hidden/deep",
                               "empty",
                               "notes.build.txt",
                               "src",
                               "src/inner.egg-info",
                               "src/inner.egg-info/PKG-INFO",
                               "src/pkg",
                               "src/pkg/__init__.py",
                               "src/pkg/data.pyc.txt",
                               "src/pkg/sub",
                               "src/x.build",
                               "src/x.build/keep",
                           }));
}

// A link whose target does not exist counts as nothing to remove, so clean succeeds and leaves it.
// The same name linked to an existing directory is an error, as a later test shows.
TEST(Clean, DanglingLinkNamedDistIsLeftInPlace) {
  TempDir dir;
  fs::create_directory_symlink(dir.path() / "nowhere", dir.path() / "dist");
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dist"));
}

// A tree outside the project that links point at; it must come through byte for byte.
struct Outside {
  TempDir dir;
  std::map<std::string, std::string> before;
  Outside() {
    write_file(dir.path() / "data/file.txt", "precious");
    write_file(dir.path() / "data/__pycache__/cached.pyc", "bytecode");
    write_file(dir.path() / "data/mod.pyc", "bytecode");
    write_file(dir.path() / "lone.pyc", "bytecode");
    // The relative target is resolved from the directory that holds the link, so this one stays
    // inside the outside tree.
    fs::create_directory_symlink("data", dir.path() / "inner-link");
    // Taken last in the constructor: an entry written after the snapshot would make untouched()
    // report a change that clean did not cause.
    before = snapshot(dir.path());
  }
  fs::path data() const { return dir.path() / "data"; }
  // Reads the tree afresh on each call, so it has to be asked after clean has run.
  bool untouched() const { return snapshot(dir.path()) == before; }
};

// A link bearing an artifact's name is refused, neither followed nor unlinked, and the missing
// "Clean complete" shows that the run stopped there. Each name gets its own pair of trees, so the
// outcome for one cannot affect the next.
TEST(Clean, TopLevelLinkToADirectoryIsAnErrorAndItsTargetIsUntouched) {
  for (const char* name : {"build", "dist", ".venv", "wheelhouse", "pkg.egg-info", "x.build"}) {
    Outside outside;
    TempDir dir;
    fs::create_directory_symlink(outside.data(), dir.path() / name);
    write_file(dir.path() / "src/__pycache__/a.pyc", "x");
    ChangeDir cd(dir.path());
    auto streams = run_like_main(run_clean);
    EXPECT_EQ(streams.status, 1) << name;
    EXPECT_EQ(streams.out, "Cleaning build artifacts...\n") << name;
    EXPECT_EQ(streams.err, "Cannot remove '" + std::string(name) + "': it is a symbolic link\n");
    EXPECT_TRUE(outside.untouched()) << name;
    EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << name;
    // The steps after the failure did not run.
    EXPECT_TRUE(fs::exists(dir.path() / "src/__pycache__/a.pyc")) << name;
  }
}

// Places links at three points within trees that are to go: deep in build, to a single file in
// .venv, and in a __pycache__ found by the search. Unlike a link that is itself the artifact,
// these are no error; they are unlinked and their targets stay.
TEST(Clean, LinksInsideRemovedTreesAreRemovedAsLinks) {
  Outside outside;
  TempDir dir;
  fs::create_directories(dir.path() / "build/a/b");
  fs::create_directory_symlink(outside.data(), dir.path() / "build/a/b/escape");
  fs::create_directories(dir.path() / ".venv/lib");
  fs::create_symlink(outside.dir.path() / "lone.pyc", dir.path() / ".venv/lib/file-link");
  fs::create_directories(dir.path() / "src/pkg/__pycache__");
  fs::create_directory_symlink(outside.data(), dir.path() / "src/pkg/__pycache__/escape");
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_TRUE(outside.untouched());
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"src", "src/pkg"}));
}

TEST(Clean, SearchNeverFollowsLinksDeepInside) {
  Outside outside;
  TempDir dir;
  fs::path deep = dir.path() / "src/a/b/c/d";
  fs::create_directories(deep);
  // The target holds a __pycache__ and a .pyc file, so a search that went through this link would
  // remove them and untouched() would turn false.
  fs::create_directory_symlink(outside.data(), deep / "lib");
  fs::create_directory_symlink(outside.dir.path(), dir.path() / ".hidden-root");
  // A link named like a bytecode file is removed as a link; its target stays.
  fs::create_symlink(outside.dir.path() / "lone.pyc", deep / "alias.pyc");
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_TRUE(outside.untouched());
  // is_symlink looks at the link itself. exists would follow it, and so could not tell a kept link
  // from one whose target had gone.
  EXPECT_FALSE(fs::is_symlink(deep / "alias.pyc"));
  EXPECT_TRUE(fs::is_symlink(deep / "lib"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".hidden-root"));
}

// Links are treated differently by name: one called __pycache__ stops the run, while alias.pyc in
// the test above is simply unlinked. The message gives the path relative to the project.
TEST(Clean, LinkNamedPycacheIsAnError) {
  Outside outside;
  TempDir dir;
  fs::create_directories(dir.path() / "src/pkg");
  fs::create_directory_symlink(outside.data(), dir.path() / "src/pkg/__pycache__");
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.err, "Cannot remove 'src/pkg/__pycache__': it is a symbolic link\n");
  EXPECT_TRUE(outside.untouched());
}

// Gives each artifact name the wrong kind of entry: a plain file where a directory is expected,
// and a directory where a .pyc file is. The endings of the messages are the system's texts for
// ENOTDIR and EISDIR.
TEST(Clean, FailedRemovalNamesThePathAndStopsTheRest) {
  struct Case {
    const char* file;  // the offending entry, made a file (or a directory for .pyc)
    bool make_directory;
    const char* message;
  };
  const Case cases[] = {
      {"build", false, "Cannot remove 'build': Not a directory\n"},
      {"wheelhouse", false, "Cannot remove 'wheelhouse': Not a directory\n"},
      {"pkg.egg-info", false, "Cannot remove 'pkg.egg-info': Not a directory\n"},
      {"src/__pycache__", false, "Cannot remove 'src/__pycache__': Not a directory\n"},
      {"src/odd.pyc", true, "Cannot remove 'src/odd.pyc': Is a directory\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.make_directory) {
      fs::create_directories(dir.path() / c.file);
    } else {
      write_file(dir.path() / c.file, "not a directory");
    }
    write_file(dir.path() / "zzz/later.pyc", "x");
    ChangeDir cd(dir.path());
    auto streams = run_like_main(run_clean);
    EXPECT_EQ(streams.status, 1) << c.file;
    EXPECT_EQ(streams.out, "Cleaning build artifacts...\n") << c.file;
    EXPECT_EQ(streams.err, c.message);
    EXPECT_TRUE(fs::exists(dir.path() / c.file)) << c.file;
  }
}

// Runs `body` in a child that has given up root, so permissions bind as for a user.
dorvy::testing::CapturedStreams run_as_user(const fs::path& tree,
                                            const std::function<int()>& body) {
  return run_like_main([&] {
    // Root passes permission checks on files, which would make the locked directories in these
    // tests meaningless. A run that already has an ordinary user skips this block, since it could
    // not change owners anyway.
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // The tree changes hands while the process is still root, which can enter locked directories
      // and give files away. lchown changes a link itself and not what it points at.
      for (auto it = fs::recursive_directory_iterator(tree);
           it != fs::recursive_directory_iterator(); ++it) {
        ::lchown(it->path().c_str(), kNobody, kNobody);
      }
      ::lchown(tree.c_str(), kNobody, kNobody);
      // The group has to change first, because after setuid the process no longer has the right to
      // change it. A failure throws, since going on as root would test nothing.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) throw std::runtime_error("setuid");
    }
    return body();
  });
}

// A directory that the search cannot open is passed over without an error, and the artifacts
// beside it are still removed. The next test has the opposite outcome for one inside a tree that
// is being removed.
TEST(Clean, UnreadableDirectoriesAreSkippedInTheSearch) {
  TempDir dir;
  write_file(dir.path() / "locked/__pycache__/a.pyc", "x");
  write_file(dir.path() / "open/__pycache__/b.pyc", "x");
  write_file(dir.path() / "open/c.pyc", "x");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  ChangeDir cd(dir.path());
  auto streams = run_as_user(dir.path(), run_clean);
  // Access comes back before the checks: for an ordinary user, looking up a file below a locked
  // directory is denied, and fs::exists would throw.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_TRUE(fs::exists(dir.path() / "locked/__pycache__/a.pyc"));
  EXPECT_FALSE(fs::exists(dir.path() / "open/__pycache__"));
  EXPECT_FALSE(fs::exists(dir.path() / "open/c.pyc"));
}

TEST(Clean, MissingPermissionInsideATreeNamesTheEntry) {
  struct Case {
    const char* locked;  // made read-and-enter only, or without any permission
    fs::perms perms;
    const char* message;
  };
  // The same directory fails at different entries. With read and enter permission its file can be
  // listed but not unlinked, which needs write permission on the directory, so the message names
  // the file. Without permissions it cannot even be opened, so the message names the directory.
  const Case cases[] = {
      {"build/ro", fs::perms::owner_read | fs::perms::owner_exec,
       "Cannot remove 'build/ro/file.o': Permission denied\n"},
      {"build/ro", fs::perms::none, "Cannot remove 'build/ro': Permission denied\n"},
      {"src/__pycache__/ro", fs::perms::none,
       "Cannot remove 'src/__pycache__/ro': Permission denied\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path() / c.locked / "file.o", "x");
    // Set after file.o is written, because an ordinary user could not create the file in the
    // directory afterwards.
    fs::permissions(dir.path() / c.locked, c.perms);
    ChangeDir cd(dir.path());
    auto streams = run_as_user(dir.path(), run_clean);
    fs::permissions(dir.path() / c.locked, fs::perms::owner_all);
    EXPECT_EQ(streams.status, 1) << c.locked;
    EXPECT_EQ(streams.err, c.message);
    EXPECT_TRUE(fs::exists(dir.path() / c.locked / "file.o")) << c.locked;
  }
}

// Makes a chain of `depth` directories named `name` below `parent`, relative to descriptors so
// that no path grows past the system's limit, and leaves `leaf` (a file) at the bottom.
void make_chain(const fs::path& parent, const std::string& name, int depth,
                const std::string& leaf_dir, const std::string& leaf_file) {
  fs::create_directories(parent);
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  // A failed ASSERT returns from this helper only; the calling test carries on with whatever part
  // of the chain was made.
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // The child is opened before its parent is closed, so two descriptors are enough for a chain
    // of whatever depth.
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  // With a directory given, the leaf file is made twice, inside it and beside it. "__pycache__"
  // and "m.pyc" thus put both kinds of bytecode at the bottom; an empty name leaves just the file
  // beside.
  if (!leaf_dir.empty()) {
    ASSERT_EQ(::mkdirat(fd, leaf_dir.c_str(), 0755), 0);
    int file = ::openat(fd, (leaf_dir + "/" + leaf_file).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  int file = ::openat(fd, leaf_file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

TEST(Clean, TreesDeeperThanAnyPathLimit) {
  TempDir dir;
  // 2500 levels of "deep" make paths of about 12,500 characters, past PATH_MAX.
  make_chain(dir.path() / "build", "deep", 2500, "", "x.o");
  // The build chain tests removing a very deep tree; this one tests searching one, where the
  // directories must stay and the bytecode at the bottom must go.
  make_chain(dir.path() / "src", "deep", 2500, "__pycache__", "m.pyc");
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_FALSE(fs::exists(dir.path() / "build"));
  // Only the chain of directories is left in src.
  int fd = ::open((dir.path() / "src").c_str(), O_RDONLY | O_DIRECTORY);
  int levels = 0;
  struct stat info;
  // Walks down by descriptor for the same reason as make_chain: the full path would be too long to
  // open. When no "deep" is left, fd is the bottom directory, and the two checks after the loop
  // look there for the leaves.
  while (::fstatat(fd, "deep", &info, 0) == 0) {
    int next = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ++levels;
  }
  // A smaller count would mean that the search had removed or broken part of the chain.
  EXPECT_EQ(levels, 2500);
  EXPECT_NE(::fstatat(fd, "__pycache__", &info, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_NE(::fstatat(fd, "m.pyc", &info, AT_SYMLINK_NOFOLLOW), 0);
  ::close(fd);
  // Leave the chain to a removal that copes with its depth.
  std::string command = "rm -rf '" + (dir.path() / "src").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Clean, LargeTrees) {
  TempDir dir;
  // 20,000 entries in the build tree, and as many in the sources with bytecode in each package.
  for (int d = 0; d < 200; ++d) {
    fs::path sub = dir.path() / "build" / ("d" + std::to_string(d));
    fs::create_directories(sub);
    // Each of the 200 directories counts with its 99 files, which makes 200 * 100 entries.
    for (int f = 0; f < 99; ++f) write_file(sub / ("f" + std::to_string(f)), "");
    fs::path pkg = dir.path() / "src" / ("p" + std::to_string(d));
    fs::create_directories(pkg / "__pycache__");
    write_file(pkg / "mod.py", "");
    // A package, its module, its __pycache__ and 97 files again make 100 entries for each of the
    // 200 packages.
    for (int f = 0; f < 97; ++f) write_file(pkg / "__pycache__" / (std::to_string(f) + ".pyc"), "");
  }
  ChangeDir cd(dir.path());
  auto streams = run_like_main(run_clean);
  EXPECT_EQ(streams.status, 0) << streams.err;
  auto left = listing(dir.path());
  EXPECT_EQ(left.size(), 1u + 200 * 2);  // src, and each package with its module
  EXPECT_FALSE(left.count("build"));
}

size_t open_descriptors() {
  // The listing includes the descriptor that the iterator itself holds open. It is there in both
  // counts, so comparing them still works.
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(Clean, LeavesNoDescriptorOpen) {
  TempDir dir;
  make_chain(dir.path() / "build", "d", 300, "", "x.o");
  make_chain(dir.path() / "src", "d", 300, "__pycache__", "m.pyc");
  ChangeDir cd(dir.path());
  size_t before = open_descriptors();
  // Called directly and not through run_like_main, because descriptors left open in a child would
  // not show up in this process's count.
  clean();
  EXPECT_EQ(open_descriptors(), before);
  // And after a failure deep inside a search.
  make_chain(dir.path() / "src", "e", 150, "", "odd.pyc");
  // At 150 levels of "/e" the path grows by 300 characters, short enough for ordinary path calls.
  fs::path odd = dir.path() / "src";
  for (int i = 0; i < 150; ++i) odd /= "e";
  fs::remove(odd / "odd.pyc");
  // A directory takes the place of the file of the same name, so the search finds a .pyc it cannot
  // remove as a file, and the error arises while it is 150 levels down.
  fs::create_directory(odd / "odd.pyc");
  EXPECT_THROW(clean(), OSError);
  EXPECT_EQ(open_descriptors(), before);
}

// A .venv whose python and pip record their calls in one log; python prints a line and exits
// with the status in `status`.
struct FakeVenv {
  fs::path root;
  explicit FakeVenv(const fs::path& project) : root(project / ".venv") {
    // The script reads the status file anew on each run. While that file is missing, cat fails and
    // the fallback makes python exit with 0, which is what the steps at construction meet.
    dorvy::testing::write_recording_fake(root / "bin/python", root / "log",
                                         "echo 'frontend output'\nexit $(cat '" +
                                             (root / "status").string() +
                                             "' 2>/dev/null || echo 0)\n");
    dorvy::testing::write_recording_fake(root / "bin/pip", root / "log");
  }
  dorvy::testing::Calls calls() const {
    return dorvy::testing::read_log(root / "log", {root / "bin"});
  }
  void set_status(int status) const { write_file(root / "status", std::to_string(status)); }
};

// A project with a fake .venv, entered for the length of the test.
class BuildSdist : public ::testing::Test {
 protected:
  dorvy::testing::CapturedStreams build() {
    return run_like_main([&] {
      build_sdist(venv_);
      return 0;
    });
  }

  // The order of these members matters, as they are constructed from top to bottom: the directory,
  // the fake .venv in it, the change into it, and then the environment, whose relative path needs
  // that change and whose construction already runs the fakes.
  TempDir dir_;
  FakeVenv fake_{dir_.path()};
  ChangeDir cd_{dir_.path()};
  VirtualEnvironment venv_{".venv"};
};

TEST_F(BuildSdist, RunsTheFrontendIntoDist) {
  auto streams = build();
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_EQ(streams.out, "Building sdist...\nfrontend output\nsdist built successfully\n");
  // The first two calls come from constructing venv_ in the fixture, before build() captures
  // anything, which is why "frontend output" appears just once above. The last call is the build
  // itself.
  EXPECT_EQ(fake_.calls(), (dorvy::testing::Calls{{"python", "-um", "ensurepip"},
                                                  {"pip", "install", "--upgrade", "pip"},
                                                  {"python", "-um", "build", "--sdist"}}));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dist"));
}

// An existing dist is no error, and archives from earlier builds stay in it.
TEST_F(BuildSdist, KeepsAnExistingDist) {
  write_file(dir_.path() / "dist/old.tar.gz", "old");
  auto streams = build();
  EXPECT_EQ(streams.status, 0) << streams.err;
  EXPECT_EQ(read_file(dir_.path() / "dist/old.tar.gz"), "old");
}

TEST_F(BuildSdist, FrontendFailure) {
  // Set after the fixture has constructed venv_, so the ensurepip step has already succeeded and
  // the failure falls on the build call.
  fake_.set_status(1);
  auto streams = build();
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.out, "Building sdist...\nfrontend output\n");
  EXPECT_EQ(streams.err, "sdist build failed\n");
}

TEST_F(BuildSdist, MissingEnvironmentStopsBeforeAnything) {
  // Taking away pip alone is enough for the environment to count as missing, although python is
  // still there. The empty output and the absent dist show that this check comes before the
  // opening message and before the directory is made.
  fs::remove(fake_.root / "bin/pip");
  auto streams = build();
  EXPECT_EQ(streams.status, 1);
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(streams.err, "Error: Virtual environment not found. Run 'dorvy requirements' first.\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "dist"));
  // Only construction's steps ran, before pip was gone.
  EXPECT_EQ(fake_.calls(), (dorvy::testing::Calls{{"python", "-um", "ensurepip"},
                                                  {"pip", "install", "--upgrade", "pip"}}));
}

TEST_F(BuildSdist, DistThatIsAFileIsAnError) {
  write_file(dir_.path() / "dist", "a file");
  auto streams = build();
  EXPECT_EQ(streams.status, 1);
  // The empty output shows that dist is prepared before "Building sdist..." is printed.
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(streams.err, "Cannot create directory 'dist': File exists\n");
  EXPECT_EQ(read_file(dir_.path() / "dist"), "a file");
}

}  // namespace
}  // namespace dorvy::env
