// Input and output of the vemo tool.
//
// Inputs: regular files are mapped rather than copied (their size is checked
// against the command's limit before anything is read); pipes and standard
// input are read. Standard input serves one input of a command only.
//
// Outputs: a file is written under a temporary name in the target's own
// folder, created readable by its owner only, and renamed over the target only
// by Commit(), after the data is complete and on disk. The new file then takes
// the old file's mode, owner and group (where the process may set them), or
// the usual mode for a new file. A fatal signal (INT, TERM, HUP, PIPE, BUS)
// removes the temporary files before the process dies of it, and a file-size
// limit shows as a write error, not as a signal. Targets that are not regular
// files (/dev/null, a pipe) are written in place. A target with other hard
// links is refused: renaming over it would break the links.
#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <climits>
#  include <cstdlib>
#endif

namespace vemo_cli {

void WipeBytes(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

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

}  // namespace

struct TempSlot {
  char path[kTempPathRoom];
  volatile sig_atomic_t live;
};

struct TargetInfo {
  bool exists = false;
  bool regular = false;
  unsigned long links = 0;
  unsigned mode = 0;
  long long uid = -1;
  long long gid = -1;
};

namespace {

TempSlot g_temp[kMaxTempFiles];

extern "C" void RemoveTempFilesAndDie(int sig) {
  for (TempSlot& slot : g_temp) {
    if (slot.live) {
#if defined(_WIN32)
      _unlink(slot.path);
#else
      unlink(slot.path);
#endif
    }
  }
  // The default action is back in place (SA_RESETHAND / signal() on
  // Windows); the signal raised again ends the process with its status.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

const int kFatalSignals[] = {
    SIGINT, SIGTERM,
#if !defined(_WIN32)
    SIGHUP, SIGPIPE, SIGBUS,
#endif
};

// Blocks the fatal signals while a slot changes hands.
class SignalGuard {
 public:
  SignalGuard() {
#if !defined(_WIN32)
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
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

// ---- platform -----------------------------------------------------------------
//
// Two seams hold what differs between systems: CreatePrivateTemp makes the
// temporary file (into a slot, with the signals blocked by the caller), and
// ReplaceAtomically moves it over the target.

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

TargetInfo Inspect(const std::string& path) {
  TargetInfo info;
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.regular = (st.st_mode & _S_IFREG) != 0;
  info.links = 1;
  info.mode = st.st_mode;
  return info;
}

std::string ResolveTarget(const std::string& path) { return path; }

// A regular target that this process could not open for writing is refused.
int CheckWritable(const std::string& path) { return _access(path.c_str(), 2) == 0 ? 0 : errno; }

// Creates a new, empty file beside `target`; its name goes into slot->path.
FILE* CreatePrivateTemp(const std::string& target, TempSlot* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".vemo-XXXXXX";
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

bool ReplaceAtomically(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = EACCES;
  return false;
}

#else

void SetBinary(FILE*) {}

FILE* OpenInput(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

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
  return info;
}

// A symbolic link to a file is replaced through the link: the file it names
// gets the new content and the link stays.
std::string ResolveTarget(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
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
  std::string dir = ".";
  std::string base = target;
  size_t slash = target.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : target.substr(0, slash);
    base = target.substr(slash + 1);
  }
  std::string name = dir + "/." + base + ".vemo-XXXXXX";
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

bool ReplaceAtomically(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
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
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGPIPE) {
      continue;  // ignored by whoever started us (nohup): stays ignored
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = RemoveTempFilesAndDie;
    sigemptyset(&act.sa_mask);
    for (int other : kFatalSignals) sigaddset(&act.sa_mask, other);
    act.sa_flags = SA_RESETHAND;
    sigaction(sig, &act, nullptr);
  }
  // A file-size limit makes the write fail (EFBIG), which is reported and
  // cleaned up like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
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
  if (size > 0) {
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fileno(in.get()), 0);
    if (p != MAP_FAILED) {
      madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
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
  if (map_) munmap(map_, size_);
#endif
  if (!read_.empty()) WipeBytes(&read_[0], read_.size());
}

Bytes ReadInput(const std::string& path, size_t max_size) {
  InputFile in(path);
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

Secret ReadSecretInput(const std::string& path, size_t max_size) { return Secret(ReadInput(path, max_size)); }

// ---- AtomicFile -----------------------------------------------------------------

AtomicFile::AtomicFile(const std::string& target, bool secret) : target_(ResolveTarget(target)), secret_(secret) {
  TargetInfo info = Inspect(target_);
  if (info.exists && !info.regular) {
    in_place_ = true;
    write_path_ = target_;
    stream_ = std::fopen(target_.c_str(), "wb");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + target + "': " + ErrnoText(err));
    }
    return;
  }
  if (info.exists) {
    if (int err = CheckWritable(target_)) Fail("cannot write '" + target + "': " + ErrnoText(err));
    if (info.links > 1) {
      Fail("'" + target + "' has " + std::to_string(info.links - 1) +
           " other hard link(s); replacing it would break them (remove the other links or write elsewhere)");
    }
  }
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
      Fail("cannot write '" + target + "': " + ErrnoText(err) +
           (folder ? " (its folder takes no new file, and the file is replaced only through one)" : ""));
    }
    write_path_ = slot_->path;
  }
}

AtomicFile::~AtomicFile() {
  if (done_) return;
  if (stream_) std::fclose(stream_);
  if (!in_place_ && slot_) {
    SignalGuard guard;
    std::remove(slot_->path);
    slot_->live = 0;
  }
}

void AtomicFile::CloseStream() {
  if (!stream_) return;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    int err = errno;
    Fail("cannot write '" + target_ + "': " + ErrnoText(err));
  }
}

void AtomicFile::Commit() {
  if (done_) return;
  if (!stream_ && !in_place_) {
    // Written by path (a library call): reopen to set the mode and sync.
    stream_ = std::fopen(write_path_.c_str(), "ab");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + target_ + "': " + ErrnoText(err));
    }
  }
  if (stream_) {
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (ok && !in_place_) ok = SyncStream(stream_) && TakeOver(stream_, *old_, secret_);
    int err = errno;
    ok = std::fclose(stream_) == 0 && ok;
    if (!ok && err == 0) err = errno;
    stream_ = nullptr;
    if (!ok) Fail("cannot write '" + target_ + "': " + ErrnoText(err));
  }
  if (!in_place_) {
    SignalGuard guard;
    if (!ReplaceAtomically(write_path_, target_)) {
      int err = errno;
      Fail("cannot write '" + target_ + "': " + ErrnoText(err));
    }
    slot_->live = 0;
  }
  write_path_ = target_;
  done_ = true;
}

// ---- Output ---------------------------------------------------------------------

Output::Output(const std::string& path, bool secret) : path_(path) {
  if (IsStdStream(path_)) {
    SetBinary(stdout);
  } else {
    file_ = std::make_unique<AtomicFile>(path_, secret);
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
  } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int err = errno;
    Fail("cannot write standard output: " + ErrnoText(err));
  }
}

void WriteOutput(const std::string& path, const Bytes& data, bool secret) {
  Output out(path, secret);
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
