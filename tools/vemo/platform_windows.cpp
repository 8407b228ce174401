// The system layer of the vemo tool's input and output on Windows (see
// platform.h): the standard streams in binary mode from the start, inputs
// opened so that an output may still replace them, file identity by volume
// and file index, temporary files by _mktemp_s and an exclusive open, and
// moves by MoveFileExA with MOVEFILE_WRITE_THROUGH, which makes a move
// durable without a folder sync. Owners, groups and symbolic links are not
// handled here: those seams do nothing.
#include "cli.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace vemo_cli {

// ---- helpers of this file ------------------------------------------------------

namespace {

// The tool writes the same bytes on every system: its text ends lines with
// "\n" on Windows too, and output that goes to the standard streams equals
// what --out writes to a file.
[[maybe_unused]] const bool kBinaryStandardStreams = (SetBinary(stdout), SetBinary(stderr), true);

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

int WindowsError() {
  const DWORD err = GetLastError();
  return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
}

}  // namespace

// ---- the platform functions ------------------------------------------------------

void SetBinary(FILE* f) { _setmode(_fileno(f), _O_BINARY); }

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

}  // namespace vemo_cli
