// The system layer of the vemo tool's input and output on POSIX systems (see
// platform.h): file identity by device and inode, the walk that resolves a
// target's symbolic links under the protected-symlinks rule, temporary files
// by mkostemp (mode 0600), the mode, owner and group a new file takes over
// from the one it replaces, the no-replace move (renameat2, else a hard link,
// else an exclusive create), the hard link that keeps an old file during a
// commit, and the folder sync that makes a rename durable.
#include "cli.h"
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vemo_cli {

// ---- helpers of this file ------------------------------------------------------

namespace {

FileId IdOfStat(const struct stat& st) {
  FileId id;
  if (S_ISREG(st.st_mode)) {
    id.known = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
  }
  return id;
}

long NameMax(const std::string& target) {
  std::string dir, base;
  SplitPath(target, dir, base);
  errno = 0;
  const long max = pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? max : 255;
}

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

// ---- the platform functions ------------------------------------------------------

void SetBinary(FILE*) {}

FILE* OpenInput(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

FileId IdOfFile(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? IdOfStat(st) : FileId();
}

TargetInfo Inspect(const std::string& path) {
  TargetInfo info;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.regular = S_ISREG(st.st_mode);
  info.links = static_cast<unsigned long>(st.st_nlink);
  info.mode = st.st_mode & 07777;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.id = IdOfStat(st);
  return info;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The path with every symbolic link in it resolved, one link at a time, so
// that each can be checked: a link in a sticky, world-writable folder that
// belongs neither to this user nor to the folder's owner is refused, as the
// kernel's protected-symlinks rule refuses to follow it (whether or not the
// rule is switched on). Parts that do not exist are kept as they are; the
// write that follows meets them.
std::string ResolveTarget(const std::string& path, const std::string& shown) {
  std::vector<std::string> todo;  // components still to walk, last first
  auto push = [&todo](const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= p.size()) {
      size_t slash = p.find('/', at);
      if (slash == std::string::npos) slash = p.size();
      if (slash > at) parts.emplace_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> done;
  auto joined = [&absolute, &done](size_t count) {
    std::string p = absolute ? "/" : "";
    for (size_t i = 0; i < count; ++i) p += (i ? "/" : "") + done[i];
    return p.empty() ? std::string(".") : p;
  };
  push(path);
  int links = 0;
  bool missing = false;  // below a part that does not exist, nothing is a link
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty() && done.back() != "..") {
        done.pop_back();
      } else if (!absolute) {
        done.push_back(part);
      }
      continue;
    }
    done.push_back(part);
    if (missing) continue;
    const std::string here = joined(done.size());
    struct stat st;
    if (lstat(here.c_str(), &st) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) Fail("cannot write '" + shown + "': " + ErrnoText(ELOOP));
    done.pop_back();
    const std::string folder = joined(done.size());
    struct stat dir;
    if (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
        st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
      Fail("cannot write '" + shown + "': '" + here +
           "' is a symbolic link that another user owns in the shared folder '" + folder +
           "'; it is not followed (write to the file it names directly)");
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = readlink(here.c_str(), &link[0], link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) {
      const int err = n < 0 ? errno : ENAMETOOLONG;
      Fail("cannot write '" + shown + "': " + ErrnoText(err));
    }
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/') {
      absolute = true;
      done.clear();
    }
    push(link);
  }
  return joined(done.size());
}

// Opening the target for writing (without truncating it) asks the system the
// question that a program writing in place would meet: 0 when allowed.
int CheckWritable(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

FILE* CreatePrivateTemp(const std::string& target, TempSlot* slot) {
  const std::string name = SideTemplate(target, "vemo", NameMax(target));
  if (name.size() >= kTempPathRoom) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(slot->path, name.c_str(), name.size() + 1);
  int fd = mkostemp(slot->path, O_CLOEXEC);  // mode 0600, whatever the umask
  if (fd < 0) return nullptr;
  slot->live = 1;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    close(fd);
    unlink(slot->path);
    slot->live = 0;
    errno = err;
  }
  return f;
}

bool SyncStream(FILE* f) { return fsync(fileno(f)) == 0; }

// Gives the complete temporary file the mode it keeps: the replaced file's
// mode, owner and group, or a new file's usual mode (owner-only for secrets).
// Set-user and set-group bits survive only with the owner and group they
// belong to. A secret (a private key, random bytes, a container) never gets
// permissions for group or others, whatever the file it replaces had.
bool TakeOver(FILE* f, const TargetInfo& old, bool secret) {
  const int fd = fileno(f);
  if (!old.exists) return fchmod(fd, secret ? 0600 : (0666 & ~CurrentUmask())) == 0;
  mode_t mode = static_cast<mode_t>(old.mode);
  if (secret) mode &= ~static_cast<mode_t>(077);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (static_cast<long long>(st.st_uid) != old.uid || static_cast<long long>(st.st_gid) != old.gid) {
    if (fchown(fd, static_cast<uid_t>(old.uid), static_cast<gid_t>(old.gid)) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID);
      if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.gid)) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
    }
  }
  return fchmod(fd, mode) == 0;
}

int MoveReplacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves `from` to `to` only if no file of that name exists, without a moment
// in which another process could slip one in and have it replaced: the
// kernel's no-replace rename where the system and file system have it, else
// a hard link of the complete file (which fails on an existing name), else
// (a file system without hard links) the name claimed with O_EXCL first.
int MoveExclusive(const std::string& from, const std::string& to) {
#if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) return 0;
  if (!Unsupported(errno)) return errno;
#endif
  if (link(from.c_str(), to.c_str()) == 0) {
    // The complete file has its name; the temporary one goes.
    if (unlink(from.c_str()) != 0) {
      const int err = errno;
      unlink(to.c_str());
      return err;
    }
    return 0;
  }
  if (errno != EPERM && !Unsupported(errno)) return errno;
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    unlink(to.c_str());
    return err;
  }
  return 0;
}

// A second (hidden) name for `target` that keeps its content while a commit
// replaces it; putting it back is a rename of that name over the target.
int KeepLink(const std::string& target, std::string& kept) {
  const std::string pattern = SideTemplate(target, "vemo-old", NameMax(target));
  for (int attempt = 0; attempt < 100; ++attempt) {
    // mkostemp picks a free name; the link takes its place.
    std::string name = pattern;
    int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    if (unlink(name.c_str()) != 0) return errno;
    if (link(target.c_str(), name.c_str()) == 0) {
      kept = name;
      return 0;
    }
    // No hard link here (a file system without them, or a protected-hardlinks
    // refusal): the old file moves aside instead, and the target has no file
    // until the new one arrives.
    if (errno == EPERM || Unsupported(errno)) {
      if (std::rename(target.c_str(), name.c_str()) != 0) return errno;
      kept = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int RemoveName(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

// Syncs the folder that holds `path`, so that a rename in it survives a power
// loss. File systems that cannot sync a folder say EINVAL; that is no error.
int SyncFolder(const std::string& path) {
  std::string dir, base;
  SplitPath(path, dir, base);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace vemo_cli
