#include "internal/app/cli/fs/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/file.h"

namespace tarnwick::cli::fs {

namespace {

std::string HomeDir() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both must
  // be checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failing call and this one.
Error SysError(std::string_view op, std::string_view path) { return file::PathError(op, path, errno); }

// Keeps a stack of elements. For "/a/../../b", "a" is pushed and popped, the second ".." is
// dropped at the root and "b" remains, giving "/b". For "a/../.." the second ".." has nothing to
// cancel and is kept, giving "..".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." that was kept cannot be cancelled by the next one, so "../.." stays as it is.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

// Empty parts are skipped before the separator is added; otherwise an empty first part would turn
// ".config" into "/.config".
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += '/';
    s += p;
  }
  return s.empty() ? "" : Clean(s);
}

std::string Dir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the substring so that "/x" gives "/" and not ".".
  return Clean(path.substr(0, slash + 1));
}

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Without any home directory, Join drops the empty part and the result is the relative path
  // ".config/tarnwick".
  std::string base = (xdg != nullptr && xdg[0] != '\0') ? std::string(xdg) : Join({HomeDir(), ".config"});
  return Join({base, "tarnwick"});
}

std::string ConfigPath() { return Join({ConfigDir(), "config.yaml"}); }

Error EnsureDir(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 || errno != ENOENT) return Error();
  // Create each missing ancestor in turn, from the top.
  std::string clean = Clean(dir);
  // Starts at 1 to step over a leading slash and runs up to the full length, so "/a/b" makes "/a"
  // and then "/a/b".
  for (std::size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    std::string prefix = clean.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) != 0) {
      int saved = errno;
      // Expected for ancestors that already exist, and also when another process creates the
      // directory first. It is an error just when the path is not a directory.
      if (saved == EEXIST) {
        struct stat pst {};
        if (stat(prefix.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode)) continue;
      }
      // The stat above may have changed errno, which SysError is about to read.
      errno = saved;
      return SysError("mkdir", prefix);
    }
  }
  return Error();
}

namespace {

// The file a write to path replaces: the one a symbolic link points to.
std::string Target(const std::string& path) {
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    // realpath follows a chain of links to its end, so the temporary file is placed beside the
    // real file.
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

std::string Base(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the temporary files of a write to target are called, up to the
// random part.
std::string TemporaryPrefix(const std::string& target) {
  std::string prefix = ".";
  prefix += Base(target);
  prefix += ".tmp-";
  return prefix;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
  const std::string target = Target(path);
  const std::string dir = Dir(target);
  const std::string prefix = TemporaryPrefix(target);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    // For config.yaml the prefix ".config.yaml.tmp-" has 17 characters, so a match has exactly 23.
    // The length test spares longer names that merely begin alike.
    std::string_view name = e->d_name;
    // The random part of mkostemp is six characters.
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
      unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  closedir(d);
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string target = Target(path);
  const std::string dir = Dir(target);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists) {
    // The owner's choice (a file made read-only, say) holds as it would
    // for a write in place; root may write any file, as there.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return SysError("open", target);
    // A stricter mode stays.
    if ((old.st_mode & 07777 & ~mode) == 0) mode = old.st_mode & 07777;
  }
  const std::string tmpl = Join({dir, TemporaryPrefix(target) + "XXXXXX"});
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');

  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return SysError("create", tmpl);
  const std::string tmp = name.data();

  auto fail = [&](std::string_view op) {
    Error err = SysError(op, tmp);
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return err;
  };

  if (fchmod(fd, mode) != 0) return fail("chmod");
  // Another user's file (root writing it) stays that user's, readable by
  // them at their next command; without the right to keep it, as before.
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) (void)fchown(fd, old.st_uid, old.st_gid);
  if (file::WriteAll(fd, data) != 0) return fail("write");
  if (fsync(fd) != 0) return fail("sync");
  int rc = close(fd);
  fd = -1;
  if (rc != 0) return fail("close");
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    Error err = SysError("rename", tmp + " to " + target);
    unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; the new file is in place either way.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return Error();
}

}  // namespace tarnwick::cli::fs
