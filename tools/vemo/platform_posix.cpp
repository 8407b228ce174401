// Input and output of the vemo tool.
//
// Inputs: regular files are mapped rather than copied (their size is checked
// against the command's limit before anything is read); pipes and standard
// input are read. Standard input serves one input of a command only.
//
// Outputs: a file is written under a temporary name in the target's own
// folder, created readable by its owner only, and moved over the target only
// by Commit(), after the data is complete and on disk; the folder is synced
// after the move. The new file then takes the old file's mode, owner and group
// (where the process may set them), or the usual mode for a new file. Several
// files (a key pair) are moved all or nothing. A fatal signal removes the
// temporary files before the process dies of it, and a file-size limit shows
// as a write error, not as a signal. Targets that are not regular files
// (/dev/null, a pipe) are written in place. A target with other hard links is
// refused: renaming over it would break the links. Symbolic links are
// followed, except where the protected-symlinks rule forbids it (see cli.h).
#include "cli.h"

#include "frame/wipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <unistd.h>

#  include <climits>
#  include <cstdlib>
#endif

#include <iostream>

namespace vemo_cli {

void WipeBytes(void* p, size_t n) { vemo::SecureWipe(p, n); }

void Secret::Wipe() {
  if (!bytes_.empty()) WipeBytes(&bytes_[0], bytes_.size());
  bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.Wipe();
  }
  return *this;
}

bool IsStdStream(const std::string& path) { return path.empty() || path == "-"; }

std::string DisplayName(const std::string& path) {
  return IsStdStream(path) ? std::string("standard input") : "'" + path + "'";
}

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// ---- temporary files that a fatal signal removes ---------------------------------
//
// The handler may only call async-signal-safe functions, so the paths live in
// fixed buffers filled before the file exists, and a slot is taken and given
// back with the signals blocked.

constexpr size_t kMaxTempFiles = 4;  // rsa and sm2 keygen hold two at once
constexpr size_t kTempPathRoom = 4096 + 64;
constexpr size_t kSecretBuffer = 65536;

}  // namespace

struct TempSlot {
  char path[kTempPathRoom];
  volatile sig_atomic_t live;
};

// Which file a path or an open file is: device and inode (volume and file
// index on Windows).
struct FileId {
  bool known = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileId& o) const { return known && o.known && device == o.device && inode == o.inode; }
};

struct TargetInfo {
  bool exists = false;
  bool regular = false;
  unsigned long links = 0;
  unsigned mode = 0;
  long long uid = -1;
  long long gid = -1;
  FileId id;
  FileId written;  // the new file, once complete
};

namespace {

TempSlot g_temp[kMaxTempFiles];

// A mapped input: a bus error inside it means the file shrank under the
// reader. The message is written before the mapping is made.
struct MappedInput {
  const char* start;
  size_t size;
  char message[kTempPathRoom + 128];
  size_t message_size;
  volatile sig_atomic_t live;
};
MappedInput g_mapped[4];

void RemoveTempFiles() {
  for (TempSlot& slot : g_temp) {
    if (slot.live) {
#if defined(_WIN32)
      _unlink(slot.path);
#else
      unlink(slot.path);
#endif
    }
  }
}

extern "C" void RemoveTempFilesAndDie(int sig) {
  RemoveTempFiles();
  // The default action is back in place (SA_RESETHAND / signal() on
  // Windows); the signal raised again ends the process with its status.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

const int kFatalSignals[] = {
    SIGINT, SIGTERM,
#if !defined(_WIN32)
    SIGHUP, SIGPIPE, SIGBUS, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
#endif
};

#if !defined(_WIN32)
extern "C" void OnBusError(int sig, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (const MappedInput& m : g_mapped) {
    if (m.live && at >= m.start && at < m.start + m.size) {
      RemoveTempFiles();
      ssize_t ignored = write(2, m.message, m.message_size);
      (void)ignored;
      _exit(kExitInput);
    }
  }
  RemoveTempFilesAndDie(sig);
}
#endif

// Blocks signals while a slot changes hands (the fatal ones), or across the
// moves of a commit (every signal that can be blocked).
class SignalGuard {
 public:
  explicit SignalGuard(bool all = false) {
#if !defined(_WIN32)
    sigset_t set;
    sigemptyset(&set);
    if (all) {
      sigfillset(&set);
    } else {
      for (int sig : kFatalSignals) sigaddset(&set, sig);
    }
    sigprocmask(SIG_BLOCK, &set, &old_);
#else
    (void)all;
#endif
  }
  ~SignalGuard() {
#if !defined(_WIN32)
    sigprocmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t old_;
#endif
};

TempSlot* FreeSlot() {
  for (TempSlot& slot : g_temp) {
    if (!slot.live) return &slot;
  }
  return nullptr;
}

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// "DIR/.NAME.TAG-XXXXXX" beside a target, with NAME cut so that the whole
// name fits the folder's limit on a name's length.
std::string SideTemplate(const std::string& target, const char* tag, long name_max) {
  std::string dir, base;
  SplitPath(target, dir, base);
  if (name_max <= 0) name_max = 255;
  const std::string suffix = std::string(".") + tag + "-XXXXXX";
  const size_t room = static_cast<size_t>(name_max) > suffix.size() + 1 ? name_max - suffix.size() - 1 : 0;
  return (dir == "/" ? std::string() : dir) + "/." + base.substr(0, room) + suffix;
}

// ---- registry of key inputs and of outputs ----------------------------------------

struct KnownFile {
  FileId id;
  std::string name;
};
std::vector<KnownFile> g_key_inputs;
std::vector<KnownFile> g_outputs;

[[noreturn]] void SameFile(const std::string& output, const std::string& input) {
  UsageFail("the output '" + output + "' is the input '" + input +
            "' (the same file): a key, signature or container is never replaced by a result; write it elsewhere");
}

void NoteKeyInput(const FileId& id, const std::string& name) {
  if (!id.known) return;
  for (const KnownFile& out : g_outputs) {
    if (out.id == id) SameFile(out.name, name);
  }
  g_key_inputs.push_back({id, name});
}

void NoteOutput(const FileId& id, const std::string& name) {
  if (!id.known) return;
  for (const KnownFile& in : g_key_inputs) {
    if (in.id == id) SameFile(name, in.name);
  }
  g_outputs.push_back({id, name});
}

// ---- platform -----------------------------------------------------------------
//
// The seams that differ between systems: CreatePrivateTemp makes the
// temporary file (into a slot, with the signals blocked by the caller),
// MoveReplacing and MoveExclusive move it to the target, KeepLink makes the
// hard link that keeps an old file during a commit, SyncFolder makes a move
// durable.

#if defined(_WIN32)

void SetBinary(FILE* f) { _setmode(_fileno(f), _O_BINARY); }

// The tool writes the same bytes on every system: its text ends lines with
// "\n" on Windows too, and output that goes to the standard streams equals
// what --out writes to a file.
[[maybe_unused]] const bool kBinaryStandardStreams = (SetBinary(stdout), SetBinary(stderr), true);

// Inputs are opened so that the output may still replace the same file
// (--in f --out f): without FILE_SHARE_DELETE, MoveFileExA over a file that
// is open fails.
FILE* OpenInput(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    errno = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

FileId IdOfHandle(HANDLE h) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
    id.known = true;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return id;
}

FileId IdOfFile(FILE* f) { return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))); }

TargetInfo Inspect(const std::string& path) {
  TargetInfo info;
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.regular = (st.st_mode & _S_IFREG) != 0;
  info.links = 1;
  info.mode = st.st_mode;
  if (info.regular) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    info.id = IdOfHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return info;
}

bool IsLink(const std::string&) { return false; }

std::string ResolveTarget(const std::string& path, const std::string&) { return path; }

// A regular target that this process could not open for writing is refused.
int CheckWritable(const std::string& path) { return _access(path.c_str(), 2) == 0 ? 0 : errno; }

// Creates a new, empty file beside `target`; its name goes into slot->path.
FILE* CreatePrivateTemp(const std::string& target, TempSlot* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = SideTemplate(target, "vemo", 255);
    if (name.size() >= kTempPathRoom) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    if (_mktemp_s(&name[0], name.size() + 1) != 0) return nullptr;
    std::memcpy(slot->path, name.c_str(), name.size() + 1);
    int fd = _open(slot->path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      slot->live = 1;
      FILE* f = _fdopen(fd, "wb");
      if (!f) {
        int err = errno;
        _close(fd);
        _unlink(slot->path);
        slot->live = 0;
        errno = err;
      }
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool SyncStream(FILE* f) { return _commit(_fileno(f)) == 0; }

bool TakeOver(FILE*, const TargetInfo&, bool) { return true; }

int WindowsError() {
  const DWORD err = GetLastError();
  return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
}

int MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : WindowsError();
}

int MoveExclusive(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : WindowsError();
}

// A second name that keeps `target` while a commit replaces it: a hard link,
// or the file itself moved aside where the file system has no hard links.
int KeepLink(const std::string& target, std::string& kept) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = SideTemplate(target, "vemo-old", 255);
    if (_mktemp_s(&name[0], name.size() + 1) != 0) return EINVAL;
    if (CreateHardLinkA(name.c_str(), target.c_str(), nullptr)) {
      kept = name;
      return 0;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
      if (!MoveFileExA(target.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return WindowsError();
      kept = name;
      return 0;
    }
  }
  return EEXIST;
}

int RemoveName(const std::string& path) { return _unlink(path.c_str()) == 0 ? 0 : errno; }

// MOVEFILE_WRITE_THROUGH has made the move durable.
int SyncFolder(const std::string&) { return 0; }

#else

void SetBinary(FILE*) {}

FILE* OpenInput(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

FileId IdOfStat(const struct stat& st) {
  FileId id;
  if (S_ISREG(st.st_mode)) {
    id.known = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
  }
  return id;
}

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

long NameMax(const std::string& target) {
  std::string dir, base;
  SplitPath(target, dir, base);
  errno = 0;
  const long max = pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? max : 255;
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

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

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

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

// Moves `from` to `to` only if no file of that name exists, without a moment
// in which another process could slip one in and have it replaced: the
// kernel's no-replace rename where the system and file system have it, else
// a hard link of the complete file (which fails on an existing name), else
// (a file system without hard links) the name claimed with O_EXCL first.
int MoveExclusive(const std::string& from, const std::string& to) {
#  if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) return 0;
  if (!Unsupported(errno)) return errno;
#  endif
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

#endif

bool g_stdin_taken = false;

}  // namespace

void InstallSignalHandlers() {
#if defined(_WIN32)
  for (int sig : kFatalSignals) std::signal(sig, RemoveTempFilesAndDie);
#else
  for (int sig : kFatalSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGBUS) {
      continue;  // ignored by whoever started us (nohup): stays ignored
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    for (int other : kFatalSignals) sigaddset(&act.sa_mask, other);
    if (sig == SIGBUS) {
      act.sa_sigaction = OnBusError;
      act.sa_flags = SA_RESETHAND | SA_SIGINFO;
    } else {
      act.sa_handler = RemoveTempFilesAndDie;
      act.sa_flags = SA_RESETHAND;
    }
    sigaction(sig, &act, nullptr);
  }
  // A file-size limit makes the write fail (EFBIG), which is reported and
  // cleaned up like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int FinishStandardOutput(int code) {
  errno = 0;
  std::cout.flush();
  const bool stream_failed = !std::cout;
  int err = errno;
  const bool flush_failed = std::fflush(stdout) != 0;
  if (flush_failed) err = errno;
  if (!stream_failed && !flush_failed && !std::ferror(stdout)) return code;
  // A command that failed has said why; the lost output is part of that.
  if (code != kExitOk) return code;
  std::fprintf(stderr, "vemo: cannot write standard output%s%s\n", err ? ": " : "", err ? ErrnoText(err).c_str() : "");
  return kExitInput;
}

void TakeStdin(const std::string& what) {
  if (g_stdin_taken) {
    throw Failure(kExitUsage,
                  "standard input is given for two inputs (" + what + " and another); give all but one as files");
  }
  g_stdin_taken = true;
}
// ---- inputs -----------------------------------------------------------------------

namespace {

[[noreturn]] void TooLarge(const std::string& path, unsigned long long size, size_t max_size) {
  Fail(DisplayName(path) + " is too large (" + (size ? std::to_string(size) + " bytes; " : std::string()) + "at most " +
       std::to_string(max_size) + " bytes here)");
}

void ReadStreamInto(FILE* f, const std::string& path, size_t max_size, Bytes& data) {
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (n > max_size - data.size()) {
      WipeBytes(chunk, sizeof chunk);
      TooLarge(path, 0, max_size);
    }
    data.append(chunk, n);
  }
  WipeBytes(chunk, sizeof chunk);
  if (std::ferror(f)) {
    int err = errno;
    Fail("cannot read " + DisplayName(path) + ": " + ErrnoText(err));
  }
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  if (IsStdStream(path)) {
    TakeStdin(DisplayName(path));
    SetBinary(stdin);
    file_ = stdin;
    return;
  }
  file_ = OpenInput(path);
  if (!file_) {
    int err = errno;
    Fail("cannot open '" + path + "': " + ErrnoText(err));
  }
}

InputFile::~InputFile() {
  if (file_ && file_ != stdin) std::fclose(file_);
}

long long InputFile::RegularSize() const {
#if defined(_WIN32)
  struct _stat64 st;
  if (_fstat64(_fileno(file_), &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
#else
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
  return static_cast<long long>(st.st_size);
}

size_t InputFile::Read(void* buffer, size_t room) {
  size_t n = std::fread(buffer, 1, room, file_);
  if (n < room && std::ferror(file_)) {
    int err = errno;
    Fail("cannot read " + DisplayName(path_) + ": " + ErrnoText(err));
  }
  return n;
}

Input::Input(const std::string& path, size_t max_size) : path_(path) {
  InputFile in(path);
  const long long size = in.RegularSize();
  if (size >= 0 && static_cast<unsigned long long>(size) > max_size) {
    TooLarge(path, static_cast<unsigned long long>(size), max_size);
  }
#if !defined(_WIN32)
  // A mapped file that shrinks while it is read raises a bus error in the
  // reader: the handler then ends the command with this message.
  MappedInput* slot = nullptr;
  for (MappedInput& m : g_mapped) {
    if (!m.live) {
      slot = &m;
      break;
    }
  }
  if (size > 0 && slot) {
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fileno(in.get()), 0);
    if (p != MAP_FAILED) {
      madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
      const std::string message =
          "vemo: cannot read " + DisplayName(path).substr(0, kTempPathRoom) + ": the file shrank while it was read\n";
      std::memcpy(slot->message, message.data(), message.size());
      slot->message_size = message.size();
      slot->start = static_cast<const char*>(p);
      slot->size = static_cast<size_t>(size);
      slot->live = 1;
      map_slot_ = slot;
      map_ = p;
      data_ = static_cast<const unsigned char*>(p);
      size_ = static_cast<size_t>(size);
      return;
    }
  }
#endif
  if (size > 0) read_.reserve(static_cast<size_t>(size));
  ReadStreamInto(in.get(), path, max_size, read_);
  data_ = U8(read_);
  size_ = read_.size();
}

Input::~Input() {
#if !defined(_WIN32)
  if (map_) {
    static_cast<MappedInput*>(map_slot_)->live = 0;
    munmap(map_, size_);
  }
#endif
  if (!read_.empty()) WipeBytes(&read_[0], read_.size());
}

Bytes ReadInput(const std::string& path, size_t max_size, InputKind kind) {
  InputFile in(path);
  if (kind == InputKind::kKey && in.get() != stdin) NoteKeyInput(IdOfFile(in.get()), path);
  const long long size = in.RegularSize();
  if (size >= 0 && static_cast<unsigned long long>(size) > max_size) {
    TooLarge(path, static_cast<unsigned long long>(size), max_size);
  }
  Bytes data;
  // Reserve a regular file's size up front: the content (often a key) is then
  // not copied around by the string's growth.
  if (size > 0) data.reserve(static_cast<size_t>(size) + 1);
  ReadStreamInto(in.get(), path, max_size, data);
  return data;
}

Secret ReadSecretInput(const std::string& path, size_t max_size, InputKind kind) {
  return Secret(ReadInput(path, max_size, kind));
}

// ---- AtomicFile -----------------------------------------------------------------

AtomicFile::AtomicFile(const std::string& target, bool secret, bool replace)
    : shown_(target), secret_(secret), replace_(replace) {
  if (replace) {
    target_ = ResolveTarget(target, target);
  } else {
    // The name itself must be free: a link there, even a dangling one, is an
    // existing file. Only the folder's links are followed.
    std::string dir, base;
    SplitPath(target, dir, base);
    target_ = ResolveTarget(dir, target) + "/" + base;
  }
  TargetInfo info = Inspect(target_);
  if (!replace && (info.exists || IsLink(target_))) Fail("'" + shown_ + "' exists; give --force to replace it");
  if (info.exists && !info.regular) {
    in_place_ = true;
    write_path_ = target_;
    stream_ = std::fopen(target_.c_str(), "wb");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    }
    return;
  }
  if (info.exists) {
    if (int err = CheckWritable(target_)) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    if (info.links > 1) {
      Fail("'" + shown_ + "' has " + std::to_string(info.links - 1) +
           " other hard link(s); replacing it would break them (remove the other links or write elsewhere)");
    }
  }
  NoteOutput(info.id, shown_);
  old_ = std::make_unique<TargetInfo>(info);
  {
    SignalGuard guard;
    slot_ = FreeSlot();
    if (!slot_) Fail("too many output files at once");
    stream_ = CreatePrivateTemp(target_, slot_);
    if (!stream_) {
      int err = errno;
      slot_ = nullptr;
      // A writable file in a folder that takes no new file: say which.
      const bool folder = info.exists && (err == EACCES || err == EPERM);
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err) +
           (folder ? " (its folder takes no new file, and the file is replaced only through one)" : ""));
    }
    write_path_ = slot_->path;
  }
  if (secret_) {
    buffer_ = std::make_unique<char[]>(kSecretBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kSecretBuffer);
  }
}

AtomicFile::~AtomicFile() {
  if (stream_) std::fclose(stream_);
  if (buffer_) WipeBytes(buffer_.get(), kSecretBuffer);
  if (!in_place_ && slot_ && slot_->live) {
    SignalGuard guard;
    std::remove(slot_->path);
    slot_->live = 0;
  }
}

namespace {

// The first error of a stream's flush and close.
int FlushAndClose(FILE* f) {
  int err = 0;
  if (std::fflush(f) != 0) {
    err = errno ? errno : EIO;
  } else if (std::ferror(f)) {
    err = EIO;
  }
  if (std::fclose(f) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

void AtomicFile::CloseStream() {
  if (!stream_) return;
  errno = 0;
  const int err = FlushAndClose(stream_);
  stream_ = nullptr;
  if (err) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
}

// Completes the temporary file: flushed, synced, given its mode, closed.
void AtomicFile::Finish() {
  if (in_place_) {
    CloseStream();
    return;
  }
  if (!stream_) {
    // Written by path (a library call): reopen to set the mode and sync.
    stream_ = std::fopen(write_path_.c_str(), "ab");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    }
  }
  errno = 0;
  int err = 0;
  if (std::fflush(stream_) != 0) {
    err = errno ? errno : EIO;
  } else if (std::ferror(stream_)) {
    err = EIO;
  } else if (!SyncStream(stream_) || !TakeOver(stream_, *old_, secret_)) {
    err = errno;
  }
  if (err == 0) old_->written = IdOfFile(stream_);
  if (std::fclose(stream_) != 0 && err == 0) err = errno;
  stream_ = nullptr;
  if (err) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
}

void AtomicFile::Commit() { CommitAll({this}); }

void AtomicFile::CommitAll(const std::vector<AtomicFile*>& files) {
  for (AtomicFile* f : files) {
    if (!f->done_) f->Finish();
  }
  struct Step {
    AtomicFile* file;
    std::string kept;  // the old file's second name, while it is kept
    bool placed = false;
  };
  std::vector<Step> steps;
  for (AtomicFile* f : files) {
    if (!f->done_ && !f->in_place_) steps.push_back({f, {}, false});
  }
  std::string failure;
  std::string leftover;  // an old file that could not be removed
  {
    // No signal ends the process between the first move and the last.
    SignalGuard hold(/*all=*/true);
    // One file is replaced by one atomic rename; only a group keeps the old
    // files until every new one is in place.
    if (steps.size() > 1) {
      for (Step& step : steps) {
        AtomicFile& f = *step.file;
        if (!f.replace_ || !Inspect(f.target_).exists) continue;
        if (int err = KeepLink(f.target_, step.kept)) {
          failure = "cannot write '" + f.shown_ + "': " + ErrnoText(err) + " (while keeping the old file)";
          break;
        }
      }
    }
    if (failure.empty()) {
      for (Step& step : steps) {
        AtomicFile& f = *step.file;
        const int err = f.replace_ ? MoveReplacing(f.write_path_, f.target_) : MoveExclusive(f.write_path_, f.target_);
        if (err) {
          failure = err == EEXIST && !f.replace_
                        ? "'" + f.shown_ + "' exists (made by another process meanwhile); give --force to replace it"
                        : "cannot write '" + f.shown_ + "': " + ErrnoText(err);
          break;
        }
        step.placed = true;
        f.slot_->live = 0;
      }
    }
    if (!failure.empty()) {
      // Everything back as it was, the last move first.
      for (size_t j = steps.size(); j-- > 0;) {
        Step& step = steps[j];
        AtomicFile& f = *step.file;
        const TargetInfo now = Inspect(f.target_);
        if (!step.kept.empty() && (step.placed || !now.exists)) {
          // The old file over the new one, or back where it was moved from.
          if (MoveReplacing(step.kept, f.target_) == 0) step.kept.clear();
        } else if (!step.kept.empty()) {
          if (RemoveName(step.kept) == 0) step.kept.clear();
        } else if (step.placed && now.id == f.old_->written) {
          RemoveName(f.target_);
        }
        if (!step.kept.empty()) failure += "; the old '" + f.shown_ + "' is kept as '" + step.kept + "'";
      }
    } else {
      for (Step& step : steps) {
        if (!step.kept.empty() && RemoveName(step.kept) != 0) {
          leftover = "the new files are in place, but the old '" + step.file->shown_ + "' is still kept as '" +
                     step.kept + "': " + ErrnoText(errno);
        }
      }
    }
  }
  if (!failure.empty()) Fail(failure);
  for (AtomicFile* f : files) {
    f->done_ = true;
    f->write_path_ = f->target_;
  }
  // Synced after the moves, so that they survive a power loss.
  std::vector<std::string> synced;
  for (Step& step : steps) {
    std::string dir, base;
    SplitPath(step.file->target_, dir, base);
    bool seen = false;
    for (const std::string& d : synced) seen = seen || d == dir;
    if (seen) continue;
    synced.push_back(dir);
    if (int err = SyncFolder(step.file->target_)) {
      Fail("cannot sync the folder of '" + step.file->shown_ + "' after writing it: " + ErrnoText(err));
    }
  }
  if (!leftover.empty()) Fail(leftover);
}

// ---- Output ---------------------------------------------------------------------

Output::Output(const std::string& path, bool secret, bool replace) : path_(path) {
  if (IsStdStream(path_)) {
    SetBinary(stdout);
  } else {
    file_ = std::make_unique<AtomicFile>(path_, secret, replace);
  }
}

FILE* Output::stream() { return file_ ? file_->stream() : stdout; }

void Output::Write(const void* data, size_t size) {
  if (size == 0) return;
  if (std::fwrite(data, 1, size, stream()) != size) {
    int err = errno;
    Fail("cannot write " + (file_ ? "'" + path_ + "'" : std::string("standard output")) + ": " + ErrnoText(err));
  }
}

void Output::Commit() {
  if (file_) {
    file_->Commit();
  } else {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      int err = errno ? errno : EIO;
      Fail("cannot write standard output: " + ErrnoText(err));
    }
  }
}

void CommitTogether(std::initializer_list<Output*> outputs) {
  std::vector<AtomicFile*> files;
  for (Output* out : outputs) {
    if (out->file()) {
      files.push_back(out->file());
    } else {
      out->Commit();  // standard output first: it cannot be taken back
    }
  }
  AtomicFile::CommitAll(files);
}

void WriteOutput(const std::string& path, const Bytes& data, bool secret, bool replace) {
  Output out(path, secret, replace);
  out.Write(data);
  out.Commit();
}

void RefuseExisting(const std::string& path, bool force) {
  if (force || IsStdStream(path)) return;
#if defined(_WIN32)
  struct _stat64 st;
  const bool exists = _stat64(path.c_str(), &st) == 0;
#else
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
#endif
  if (exists) Fail("'" + path + "' exists; give --force to replace it");
}

}  // namespace vemo_cli
