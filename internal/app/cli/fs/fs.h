#pragma once

// Where the client keeps its configuration, and how files there are written.

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error/error.h"

namespace tarnwick::cli::fs {

// $XDG_CONFIG_HOME when non-empty, else the user's home directory (from
// the user database, else $HOME) joined with ".config"; then "tarnwick".
std::string ConfigDir();
// ConfigDir() joined with "config.yaml".
std::string ConfigPath();

// Joins with "/" and cleans the result lexically: repeated separators, "."
// elements and "name/.." pairs go, no trailing "/"; "" becomes ".".
std::string Join(std::initializer_list<std::string_view> parts);
std::string Clean(std::string_view path);
std::string Dir(std::string_view path);

// Creates dir and its missing parents with mode (less the umask) when dir
// does not exist; any other outcome of looking it up is left alone.
Error EnsureDir(const std::string& dir, mode_t mode);

// Replaces the file at path with data so that readers see either the old
// file whole or the new one whole: the data goes to a temporary file beside
// it, created with mode, flushed to disk and renamed over the old one. A
// symbolic link at path is followed, so the file it points to is replaced.
// An existing file is replaced only when this process may write it, as a
// write in place would need (the rename needs only the directory), and it
// keeps its owner and group where they can be kept, and its mode when that
// allows no more than mode does. On failure the temporary file is removed
// and the old file is as it was; the error names the failing step and the
// path.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes the temporary files that WriteFileAtomic(path, ...) leaves when
// it is killed half-way. Only for a caller that knows no such write is
// under way (one holding the file's write lock); failures are ignored.
void RemoveStaleTemporaries(const std::string& path);

// "op path: reason" for the current errno, the reason in lower case.
Error SysError(std::string_view op, std::string_view path);

}  // namespace tarnwick::cli::fs
