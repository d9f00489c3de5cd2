// Removing directory trees and files, and searching the working directory for entries to remove.
// Neither ever follows a symbolic link, and no tree is too deep for either.
#pragma once

#include <functional>
#include <string>

namespace dorvy::env {

// Removes the real directory `name` inside the open directory `parent_fd` (AT_FDCWD for the
// working directory) with everything below it; a link inside is removed as a link. `path` names
// it in messages. A symbolic link or anything but a directory at `name` is an error.
void remove_tree(int parent_fd, const std::string& name, const std::string& path);
// Removes the single entry `name` inside `parent_fd`, which must not be a directory.
void remove_file(int parent_fd, const std::string& name, const std::string& path);

using EntryMatcher = std::function<bool(const std::string& name)>;
// Gets the open parent directory, the entry's name and its path for messages.
using EntryRemover =
    std::function<void(int parent_fd, const std::string& name, const std::string& path)>;

// Walks the working directory and every real directory below it, hidden ones included, in name
// order, handing each entry that `matches` to `remove`. A matched entry is never descended
// into; directories that cannot be read are skipped.
void search_and_remove(const EntryMatcher& matches, const EntryRemover& remove);

}  // namespace dorvy::env
