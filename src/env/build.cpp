#include "env/build.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "output.hpp"

namespace dorvy::env {

namespace fs = std::filesystem;

void build_sdist(const VirtualEnvironment& venv) {
  if (!venv.exists()) {
    print_err("Error: Virtual environment not found. Run 'dorvy requirements' first.");
    throw ExitRequest{1};
  }
  std::error_code error;
  if (!fs::create_directory("dist", error) && !fs::is_directory("dist")) {
    throw OSError("Cannot create directory 'dist': " +
                  (error ? error.message() : std::string("File exists")));
  }
  print_out("Building sdist...");
  if (venv.run({"-um", "build", "--sdist"}).returncode != 0) {
    throw std::runtime_error("sdist build failed");
  }
  print_out("sdist built successfully");
}

namespace {

// Deeper trees than this keep only the innermost directories open and reopen the outer ones
// through "..", so no tree is too deep for the descriptor limit.
constexpr size_t kMaxOpenDirectories = 64;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw OSError(std::string(what) + " '" + path + "': " + std::strerror(error));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Entry {
  std::string name;
  bool is_directory;  // a real directory, never a link to one
};

// A chain of open directories from the working directory down to the one being visited. Only
// the names are kept for messages, so the depth of a tree costs no path length.
class DirectoryStack {
 public:
  DirectoryStack() = default;
  DirectoryStack(const DirectoryStack&) = delete;
  DirectoryStack& operator=(const DirectoryStack&) = delete;
  ~DirectoryStack() {
    for (auto& frame : frames_) close_fd(frame.fd);
  }

  int top_fd() const { return frames_.back().fd; }

  // The path of `name` inside the top directory, relative to the working directory.
  std::string path_of(std::string_view name) const {
    std::string path;
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (i == 0 && frames_[i].name == ".") continue;
      path += frames_[i].name + "/";
    }
    return path + std::string(name);
  }
  const std::string& top_name() const { return frames_.back().name; }
  std::string top_path() const {
    std::string path = path_of("");
    if (!path.empty()) path.pop_back();
    return path.empty() ? "." : path;
  }

  void push(int fd, std::string name) {
    frames_.push_back({fd, std::move(name), 0, 0});
    ++open_;
    if (open_ <= kMaxOpenDirectories) return;
    Frame& oldest = frames_[frames_.size() - open_];
    struct stat info;
    if (::fstat(oldest.fd, &info) != 0) {
      int error = errno;
      fail("Cannot read", top_path(), error);
    }
    oldest.dev = info.st_dev;
    oldest.ino = info.st_ino;
    close_fd(oldest.fd);
    --open_;
  }

  // Leaves the top directory; its parent becomes the top again.
  void pop() {
    if (frames_.size() >= 2 && frames_[frames_.size() - 2].fd < 0) reopen_parent();
    close_fd(frames_.back().fd);
    frames_.pop_back();
    --open_;
  }

 private:
  struct Frame {
    int fd;
    std::string name;
    dev_t dev;  // recorded when the descriptor is closed, to check the reopened one
    ino_t ino;
  };

  void reopen_parent() {
    Frame& parent = frames_[frames_.size() - 2];
    int fd = ::openat(top_fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      int error = errno;
      if (fd >= 0) ::close(fd);
      fail("Cannot open", top_path() + "/..", error);
    }
    if (info.st_dev != parent.dev || info.st_ino != parent.ino) {
      ::close(fd);
      throw OSError("Directory '" + top_path() + "' was moved while it was being cleaned");
    }
    parent.fd = fd;
    ++open_;
  }

  std::vector<Frame> frames_;
  size_t open_ = 0;
};

// Opens the real directory `name` inside `parent_fd`; a symbolic link is refused.
int open_directory(int parent_fd, const char* name) {
  return ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every entry of the open directory `fd` but "." and "..". The error number when it cannot be
// read, else 0.
int read_entries(int fd, std::vector<Entry>& entries) {
  entries.clear();
  int own = ::dup(fd);
  if (own < 0) return errno;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    int error = errno;
    ::close(own);
    return error;
  }
  ::rewinddir(dir);
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_directory =
          ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  return error;
}

// Removes everything inside the open directory `fd` (named `path` in messages), depth first,
// without recursion and without following any symbolic link.
void empty_directory(int fd, const std::string& path) {
  DirectoryStack stack;
  stack.push(::dup(fd), path);
  if (stack.top_fd() < 0) {
    int error = errno;
    fail("Cannot remove", path, error);
  }
  // For every open level, the subdirectories still to remove.
  std::vector<std::vector<std::string>> pending;
  std::vector<Entry> entries;
  auto enter = [&]() {
    if (int error = read_entries(stack.top_fd(), entries))
      fail("Cannot remove", stack.top_path(), error);
    std::vector<std::string> subdirectories;
    for (const auto& entry : entries) {
      if (entry.is_directory) {
        subdirectories.push_back(entry.name);
      } else if (::unlinkat(stack.top_fd(), entry.name.c_str(), 0) != 0) {
        {
          int error = errno;
          fail("Cannot remove", stack.path_of(entry.name), error);
        }
      }
    }
    pending.push_back(std::move(subdirectories));
  };
  enter();
  while (true) {
    if (!pending.back().empty()) {
      std::string name = std::move(pending.back().back());
      pending.back().pop_back();
      int child = open_directory(stack.top_fd(), name.c_str());
      if (child < 0) {
        int error = errno;
        fail("Cannot remove", stack.path_of(name), error);
      }
      stack.push(child, std::move(name));
      enter();
      continue;
    }
    pending.pop_back();
    if (pending.empty()) return;
    // The top directory is empty now: step out of it and remove it from its parent.
    const std::string path = stack.top_path();
    const std::string name = stack.top_name();
    stack.pop();
    if (::unlinkat(stack.top_fd(), name.c_str(), AT_REMOVEDIR) != 0) {
      {
        int error = errno;
        fail("Cannot remove", path, error);
      }
    }
  }
}

// Removes the directory tree `name` of the working directory's descendant `parent_fd`;
// `path` names it in messages. The name must be a real directory, not a link to one.
void remove_tree(int parent_fd, const std::string& name, const std::string& path) {
  struct stat info;
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw OSError("Cannot remove '" + path + "': " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    throw OSError("Cannot remove '" + path + "': it is a symbolic link");
  }
  if (!S_ISDIR(info.st_mode)) {
    throw OSError("Cannot remove '" + path + "': " + std::strerror(ENOTDIR));
  }
  int fd = open_directory(parent_fd, name.c_str());
  if (fd < 0) throw OSError("Cannot remove '" + path + "': " + std::strerror(errno));
  try {
    empty_directory(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    throw OSError("Cannot remove '" + path + "': " + std::strerror(errno));
  }
}

// Whether `name` exists in the working directory; a link counts by its target.
bool exists(const std::string& name) {
  struct stat info;
  return ::stat(name.c_str(), &info) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Names of the working directory matching "*<suffix>"; hidden names never match.
std::vector<std::string> top_level_matches(std::string_view suffix) {
  std::vector<std::string> matches;
  std::vector<Entry> entries;
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return matches;
  int error = read_entries(fd, entries);
  ::close(fd);
  if (error) return matches;
  for (const auto& entry : entries) {
    if (entry.name[0] != '.' && ends_with(entry.name, suffix)) matches.push_back(entry.name);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

// Walks the working directory and every real directory below it, hidden ones included,
// handing each entry that `matches` to `remove` (which gets the open parent directory, the
// entry's name and its path for messages). A matched entry is never descended into; links are
// never followed and directories that cannot be read are skipped.
template <typename Matches, typename Remove>
void search_and_remove(Matches matches, Remove remove) {
  DirectoryStack stack;
  int root = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  stack.push(root, ".");
  std::vector<std::vector<std::string>> pending;
  std::vector<Entry> entries;
  auto enter = [&]() {
    std::vector<std::string> subdirectories;
    if (read_entries(stack.top_fd(), entries) == 0) {
      for (const auto& entry : entries) {
        if (matches(entry.name)) {
          remove(stack.top_fd(), entry.name, stack.path_of(entry.name));
        } else if (entry.is_directory) {
          subdirectories.push_back(entry.name);
        }
      }
    }
    // Visit in name order, so the walk does the same on every run.
    std::sort(subdirectories.rbegin(), subdirectories.rend());
    pending.push_back(std::move(subdirectories));
  };
  enter();
  while (true) {
    if (!pending.back().empty()) {
      std::string name = std::move(pending.back().back());
      pending.back().pop_back();
      int child = open_directory(stack.top_fd(), name.c_str());
      if (child < 0) continue;  // unreadable, or no longer a directory
      stack.push(child, std::move(name));
      enter();
      continue;
    }
    pending.pop_back();
    if (pending.empty()) return;
    stack.pop();
  }
}

}  // namespace

void clean() {
  print_out("Cleaning build artifacts...");
  for (const std::string name : {"build", "dist", ".venv", "wheelhouse"}) {
    if (exists(name)) remove_tree(AT_FDCWD, name, name);
  }
  for (std::string_view suffix : {".egg-info", ".build", ".dist"}) {
    for (const auto& name : top_level_matches(suffix)) {
      if (exists(name)) remove_tree(AT_FDCWD, name, name);
    }
  }
  search_and_remove([](const std::string& name) { return name == "__pycache__"; },
                    [](int parent_fd, const std::string& name, const std::string& path) {
                      remove_tree(parent_fd, name, path);
                    });
  search_and_remove([](const std::string& name) { return ends_with(name, ".pyc"); },
                    [](int parent_fd, const std::string& name, const std::string& path) {
                      if (::unlinkat(parent_fd, name.c_str(), 0) != 0) {
                        throw OSError("Cannot remove '" + path + "': " + std::strerror(errno));
                      }
                    });
  print_out("Clean complete");
}

}  // namespace dorvy::env
