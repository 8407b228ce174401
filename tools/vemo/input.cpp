// The inputs of the vemo tool.
//
// Regular files are mapped rather than copied (their size is checked against
// the command's limit before anything is read); pipes and standard input are
// read. Standard input serves one input of a command only. A whole small
// input (a key, a signature) is read into memory, and a key input is noted so
// that no output of the command replaces it. Secret and WipeBytes, which wipe
// what they held, live here too.
#include "cli.h"
#include "frame/wipe.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#  include <sys/stat.h>
#else
#  include <sys/mman.h>
#  include <sys/stat.h>
#endif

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

// ---- standard input --------------------------------------------------------------

namespace {

bool g_stdin_taken = false;

}  // namespace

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

}  // namespace vemo_cli
