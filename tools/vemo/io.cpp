// Input and output of the vemo tool: whole files or the standard streams in,
// results out through a temporary file that is renamed into place, so that a
// failing command never leaves a partial output file.
#include "cli.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <fcntl.h>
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

// ---- platform -----------------------------------------------------------------
#if defined(_WIN32)

void SetBinary(FILE* f) { _setmode(_fileno(f), _O_BINARY); }

// The tool writes the same bytes on every system: its text ends lines with
// "\n" on Windows too, and output that goes to the standard streams equals
// what --out writes to a file.
[[maybe_unused]] const bool kBinaryStandardStreams = (SetBinary(stdout), SetBinary(stderr), true);

bool IsRegularOrMissing(const std::string& path) {
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return true;
  return (st.st_mode & _S_IFREG) != 0;
}

std::string ResolveTarget(const std::string& path) { return path; }

// Creates a new, empty file beside `target` and returns its path and stream.
FILE* CreateTempBeside(const std::string& target, bool /*secret*/, std::string& temp_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".vemo-XXXXXX";
    if (_mktemp_s(&name[0], name.size() + 1) != 0) return nullptr;
    FILE* f = nullptr;
    if (fopen_s(&f, name.c_str(), "wbx") == 0 && f) {
      temp_path = name;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool SyncStream(FILE* f) { return _commit(_fileno(f)) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to, bool /*secret*/) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
}

#else

void SetBinary(FILE*) {}

bool IsRegularOrMissing(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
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

FILE* CreateTempBeside(const std::string& target, bool secret, std::string& temp_path) {
  std::string dir = ".";
  std::string base = target;
  size_t slash = target.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : target.substr(0, slash);
    base = target.substr(slash + 1);
  }
  std::string name = dir + "/." + base + ".vemo-XXXXXX";
  int fd = mkstemp(&name[0]);  // mode 0600
  if (fd < 0) return nullptr;
  if (!secret) {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
      int err = errno;
      close(fd);
      unlink(name.c_str());
      errno = err;
      return nullptr;
    }
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    close(fd);
    unlink(name.c_str());
    errno = err;
    return nullptr;
  }
  temp_path = name;
  return f;
}

bool SyncStream(FILE* f) { return fsync(fileno(f)) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to, bool /*secret*/) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

Bytes ReadStream(FILE* f, const std::string& path, size_t max_size) {
  Bytes data;
  // Reserve a regular file's size up front: the content (often a key) is then
  // not copied around by the string's growth.
  if (f != stdin && std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    std::rewind(f);
    if (size > 0 && static_cast<unsigned long>(size) <= max_size) data.reserve(static_cast<size_t>(size) + 1);
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (data.size() + n > max_size) Fail(DisplayName(path) + " is too large (more than " + std::to_string(max_size) + " bytes)");
    data.append(chunk, n);
  }
  WipeBytes(chunk, sizeof chunk);
  if (std::ferror(f)) {
    int err = errno;
    Fail("cannot read " + DisplayName(path) + ": " + ErrnoText(err));
  }
  return data;
}

}  // namespace

Bytes ReadInput(const std::string& path, size_t max_size) {
  if (IsStdStream(path)) {
    SetBinary(stdin);
    return ReadStream(stdin, path, max_size);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int err = errno;
    Fail("cannot open '" + path + "': " + ErrnoText(err));
  }
  try {
    Bytes data = ReadStream(f, path, max_size);
    std::fclose(f);
    return data;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

Secret ReadSecretInput(const std::string& path, size_t max_size) { return Secret(ReadInput(path, max_size)); }

// ---- AtomicFile -----------------------------------------------------------------

AtomicFile::AtomicFile(const std::string& target, bool secret) : target_(ResolveTarget(target)), secret_(secret) {
  if (!IsRegularOrMissing(target_)) {
    in_place_ = true;
    write_path_ = target_;
    stream_ = std::fopen(target_.c_str(), "wb");
  } else {
    stream_ = CreateTempBeside(target_, secret, write_path_);
  }
  if (!stream_) {
    int err = errno;
    Fail("cannot write '" + target + "': " + ErrnoText(err));
  }
}

AtomicFile::~AtomicFile() {
  if (done_) return;
  if (stream_) std::fclose(stream_);
  if (!in_place_) RemoveFile(write_path_);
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
  if (stream_) {
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (ok && !in_place_) ok = SyncStream(stream_);
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok) {
      int err = errno;
      Fail("cannot write '" + target_ + "': " + ErrnoText(err));
    }
  }
  if (!in_place_ && !ReplaceFile(write_path_, target_, secret_)) {
    int err = errno;
    Fail("cannot write '" + target_ + "': " + ErrnoText(err));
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

void Output::Write(const Bytes& data) {
  if (data.empty()) return;
  if (std::fwrite(data.data(), 1, data.size(), stream()) != data.size()) {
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

}  // namespace vemo_cli
