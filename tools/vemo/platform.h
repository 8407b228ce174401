// What the vemo tool's input and output files share among themselves, behind
// the surface that cli.h declares: the types that say which file a path is,
// the slots of the temporary files that a fatal signal removes, the registry
// that keeps an output off a key input, and the system calls that differ
// between Windows and POSIX systems. Only the input and output files include
// it.
//
//   temp_files.cpp        temporary-file slots and names, the mapped-input
//                         table, the fatal-signal handlers, SignalGuard
//   known_files.cpp       the key inputs and outputs of the command so far
//   platform_posix.cpp    the system layer on POSIX systems
//   platform_windows.cpp  the system layer on Windows
//   input.cpp             the readers (InputFile, Input, ReadInput)
//   output.cpp            AtomicFile, its commit, Output
#ifndef VEMO_TOOLS_VEMO_PLATFORM_H
#define VEMO_TOOLS_VEMO_PLATFORM_H

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace vemo_cli {

inline std::string ErrnoText(int err) { return std::strerror(err); }

// ---- temporary files that a fatal signal removes (temp_files.cpp) ---------------
//
// The handler may only call async-signal-safe functions, so the paths live in
// fixed buffers filled before the file exists, and a slot is taken and given
// back with the signals blocked.

constexpr size_t kTempPathRoom = 4096 + 64;

struct TempSlot {
  char path[kTempPathRoom];
  volatile sig_atomic_t live;
};

// A free slot, or null when every one is taken; call it with the signals
// blocked (SignalGuard).
TempSlot* FreeSlot();

// A mapped input: a bus error inside it means the file shrank under the
// reader. The message is written before the mapping is made.
struct MappedInput {
  const char* start;
  size_t size;
  char message[kTempPathRoom + 128];
  size_t message_size;
  volatile sig_atomic_t live;
};
constexpr size_t kMaxMappedInputs = 4;
extern MappedInput g_mapped[kMaxMappedInputs];

// Blocks signals while a slot changes hands (the fatal ones), or across the
// moves of a commit (every signal that can be blocked).
class SignalGuard {
 public:
  explicit SignalGuard(bool all = false);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t old_;
#endif
};

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string& dir, std::string& base);

// "DIR/.NAME.TAG-XXXXXX" beside a target, with NAME cut so that the whole
// name fits the folder's limit on a name's length.
std::string SideTemplate(const std::string& target, const char* tag, long name_max);

// ---- which file a path is ---------------------------------------------------------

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

// ---- registry of key inputs and of outputs (known_files.cpp) ----------------------
//
// A key input and an output that are the same file is a usage error, whichever
// of the two the command names first. Files of unknown identity are not kept.

void NoteKeyInput(const FileId& id, const std::string& name);
void NoteOutput(const FileId& id, const std::string& name);

// ---- platform (platform_posix.cpp, platform_windows.cpp) --------------------------
//
// The seams that differ between systems: CreatePrivateTemp makes the
// temporary file (into a slot, with the signals blocked by the caller),
// MoveReplacing and MoveExclusive move it to the target, KeepLink makes the
// hard link that keeps an old file during a commit, SyncFolder makes a move
// durable. The functions that return an int return 0 or an errno value.

// Binary mode for a standard stream (nothing to do on POSIX systems).
void SetBinary(FILE* f);
// An input file open for binary reading, or null with errno set.
FILE* OpenInput(const std::string& path);
FileId IdOfFile(FILE* f);
// The file a path names, links followed.
TargetInfo Inspect(const std::string& path);
// Whether the path itself is a symbolic link.
bool IsLink(const std::string& path);
// The path with its symbolic links resolved, refusing (naming `shown`) one
// that the protected-symlinks rule forbids to follow.
std::string ResolveTarget(const std::string& path, const std::string& shown);
// 0 when this process may write the regular file at `path`.
int CheckWritable(const std::string& path);
// Creates a new, empty file beside `target`; its name goes into slot->path.
FILE* CreatePrivateTemp(const std::string& target, TempSlot* slot);
bool SyncStream(FILE* f);
// Gives the complete temporary file the mode, owner and group it keeps.
bool TakeOver(FILE* f, const TargetInfo& old, bool secret);
int MoveReplacing(const std::string& from, const std::string& to);
int MoveExclusive(const std::string& from, const std::string& to);
int KeepLink(const std::string& target, std::string& kept);
int RemoveName(const std::string& path);
int SyncFolder(const std::string& path);

}  // namespace vemo_cli

#endif  // VEMO_TOOLS_VEMO_PLATFORM_H
