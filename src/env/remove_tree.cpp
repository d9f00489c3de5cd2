#include "env/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "unique_fd.hpp"

namespace dorvy::env {

namespace {

// Deeper trees than this keep only the innermost directories open and reopen the outer ones
// through "..", so no tree is too deep for the descriptor limit.
constexpr size_t kMaxOpenDirectories = 64;

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& reason) {
  throw OSError(std::string(what) + " '" + path + "': " + reason);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  os_error(std::string(what) + " '{path}': {reason}", path, error);
}

struct Entry {
  std::string name;
  bool is_directory;  // a real directory, never a link to one
};

// A chain of open directories from the first one walked down to the one being visited. Only
// the names are kept for messages, so the depth of a tree costs no path length.
class DirectoryStack {
 public:
  DirectoryStack() = default;
  DirectoryStack(const DirectoryStack&) = delete;
  DirectoryStack& operator=(const DirectoryStack&) = delete;

  int top_fd() const { return frames_.back().fd.get(); }

  // The path of `name` inside the top directory, relative to the working directory.
  std::string path_of(std::string_view name) const {
    std::string path;
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (i == 0 && frames_[i].name == ".") continue;
      path += frames_[i].name + "/";
    }
    return path + std::string(name);
  }
  std::string top_path() const {
    std::string path = path_of("");
    if (!path.empty()) path.pop_back();
    return path.empty() ? "." : path;
  }

  void push(UniqueFd fd, std::string name) {
    frames_.push_back({std::move(fd), std::move(name)});
    ++open_;
    if (open_ <= kMaxOpenDirectories) return;
    Frame& oldest = frames_[frames_.size() - open_];
    struct stat info;
    if (::fstat(oldest.fd.get(), &info) != 0) {
      int error = errno;
      fail("Cannot read", top_path(), error);
    }
    oldest.dev = info.st_dev;
    oldest.ino = info.st_ino;
    oldest.fd.reset();
    --open_;
  }

  // Leaves the top directory; its parent becomes the top again. Gives the name it had.
  std::string pop() {
    if (frames_.size() >= 2 && !frames_[frames_.size() - 2].fd) reopen_parent();
    std::string name = std::move(frames_.back().name);
    frames_.pop_back();
    --open_;
    return name;
  }

 private:
  struct Frame {
    UniqueFd fd;
    std::string name;
    dev_t dev = 0;  // recorded when the descriptor is closed, to check the reopened one
    ino_t ino = 0;
  };

  void reopen_parent() {
    Frame& parent = frames_[frames_.size() - 2];
    UniqueFd fd(::openat(top_fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!fd || ::fstat(fd.get(), &info) != 0) {
      int error = errno;
      fail("Cannot open", top_path() + "/..", error);
    }
    if (info.st_dev != parent.dev || info.st_ino != parent.ino) {
      throw OSError("Directory '" + top_path() + "' was moved while it was being cleaned");
    }
    parent.fd = std::move(fd);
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
  UniqueFd own(::dup(fd));
  if (!own) return errno;
  DIR* dir = ::fdopendir(own.get());
  if (!dir) return errno;
  own.release();  // the stream closes it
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

// Walks depth first from the directory on top of `stack`, without recursion. The visitor's
// `enter(stack)` sees each directory on top and gives the subdirectories to visit, the next one
// last; `cannot_open(stack, name, error)` hears of a subdirectory that would not open, and
// `left(stack, name)` of one that is done, with its parent on top again.
template <typename Visitor>
void walk(DirectoryStack& stack, Visitor& visitor) {
  // For every open level, the subdirectories still to visit.
  std::vector<std::vector<std::string>> pending;
  pending.push_back(visitor.enter(stack));
  while (true) {
    if (!pending.back().empty()) {
      std::string name = std::move(pending.back().back());
      pending.back().pop_back();
      UniqueFd child(open_directory(stack.top_fd(), name.c_str()));
      if (!child) {
        visitor.cannot_open(stack, name, errno);
        continue;
      }
      stack.push(std::move(child), std::move(name));
      pending.push_back(visitor.enter(stack));
      continue;
    }
    pending.pop_back();
    if (pending.empty()) return;
    const std::string name = stack.pop();
    visitor.left(stack, name);
  }
}

// Removes everything it walks: files on entering a directory, the directory once it is empty.
class Emptier {
 public:
  std::vector<std::string> enter(const DirectoryStack& stack) {
    if (int error = read_entries(stack.top_fd(), entries_))
      fail("Cannot remove", stack.top_path(), error);
    std::vector<std::string> subdirectories;
    for (const auto& entry : entries_) {
      if (entry.is_directory) {
        subdirectories.push_back(entry.name);
      } else if (::unlinkat(stack.top_fd(), entry.name.c_str(), 0) != 0) {
        int error = errno;
        fail("Cannot remove", stack.path_of(entry.name), error);
      }
    }
    return subdirectories;
  }

  void cannot_open(const DirectoryStack& stack, const std::string& name, int error) {
    fail("Cannot remove", stack.path_of(name), error);
  }

  void left(const DirectoryStack& stack, const std::string& name) {
    if (::unlinkat(stack.top_fd(), name.c_str(), AT_REMOVEDIR) != 0) {
      int error = errno;
      fail("Cannot remove", stack.path_of(name), error);
    }
  }

 private:
  std::vector<Entry> entries_;
};

// Hands matched entries to the remover and visits the rest; what cannot be read is passed by.
class Searcher {
 public:
  Searcher(const EntryMatcher& matches, const EntryRemover& remove)
      : matches_(matches), remove_(remove) {}

  std::vector<std::string> enter(const DirectoryStack& stack) {
    std::vector<std::string> subdirectories;
    if (read_entries(stack.top_fd(), entries_) == 0) {
      for (const auto& entry : entries_) {
        if (matches_(entry.name)) {
          remove_(stack.top_fd(), entry.name, stack.path_of(entry.name));
        } else if (entry.is_directory) {
          subdirectories.push_back(entry.name);
        }
      }
    }
    // Visit in name order, so the walk does the same on every run.
    std::sort(subdirectories.rbegin(), subdirectories.rend());
    return subdirectories;
  }

  // Unreadable, or no longer a directory.
  void cannot_open(const DirectoryStack&, const std::string&, int) {}
  void left(const DirectoryStack&, const std::string&) {}

 private:
  const EntryMatcher& matches_;
  const EntryRemover& remove_;
  std::vector<Entry> entries_;
};

}  // namespace

void remove_tree(int parent_fd, const std::string& name, const std::string& path) {
  struct stat info;
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    fail("Cannot remove", path, error);
  }
  if (S_ISLNK(info.st_mode)) fail("Cannot remove", path, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) fail("Cannot remove", path, ENOTDIR);
  UniqueFd fd(open_directory(parent_fd, name.c_str()));
  if (!fd) {
    int error = errno;
    fail("Cannot remove", path, error);
  }
  {
    DirectoryStack stack;
    stack.push(std::move(fd), path);
    Emptier emptier;
    walk(stack, emptier);
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    int error = errno;
    fail("Cannot remove", path, error);
  }
}

void remove_file(int parent_fd, const std::string& name, const std::string& path) {
  if (::unlinkat(parent_fd, name.c_str(), 0) != 0) {
    int error = errno;
    fail("Cannot remove", path, error);
  }
}

void search_and_remove(const EntryMatcher& matches, const EntryRemover& remove) {
  UniqueFd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return;
  DirectoryStack stack;
  stack.push(std::move(root), ".");
  Searcher searcher(matches, remove);
  walk(stack, searcher);
}

}  // namespace dorvy::env
