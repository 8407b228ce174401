// Shared pieces of the vemo command-line tool: failures with their exit
// codes, input and output through files or the standard streams, and the
// text forms (hexadecimal, Base64) of binary data.
#ifndef VEMO_TOOLS_VEMO_CLI_H
#define VEMO_TOOLS_VEMO_CLI_H

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vemo_cli {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitNotVerified = 1;  // a signature or container that does not verify
constexpr int kExitUsage = 2;        // the command line itself is wrong
constexpr int kExitInput = 3;        // an input, key or I/O error

// Ends a command: main prints the message as one line on standard error and
// exits with the code.
class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& message) : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

[[noreturn]] inline void Fail(const std::string& message) { throw Failure(kExitInput, message); }
[[noreturn]] inline void UsageFail(const std::string& message) { throw Failure(kExitUsage, message); }

// Bytes travel as std::string, the library's own byte-string type.
using Bytes = std::string;

// A byte string that wipes its content when it goes: keys, plaintexts.
class Secret {
 public:
  Secret() = default;
  explicit Secret(Bytes bytes) : bytes_(std::move(bytes)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Wipe(); }

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  size_t size() const { return bytes_.size(); }
  void Wipe();

 private:
  Bytes bytes_;
};

void WipeBytes(void* p, size_t n);

inline const unsigned char* U8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }
inline unsigned char* U8(Bytes& b) { return reinterpret_cast<unsigned char*>(&b[0]); }

// "-" (or an empty path) names standard input or standard output.
bool IsStdStream(const std::string& path);
std::string DisplayName(const std::string& path);  // "standard input" for "-"

// Fatal signals (INT, TERM, HUP, PIPE, QUIT, ALRM, USR1, USR2) remove the
// temporary output files before the process ends of them; a file-size limit
// becomes a write error; a mapped input that shrinks under the reader (a bus
// error inside its mapping) ends the command with exit 3 and a message.
void InstallSignalHandlers();

// What main returns: `code`, or an input/output error when standard output
// could not be written in full (reported here, once).
int FinishStandardOutput(int code);

// Standard input can serve one input of a command only: a second claim is a
// usage error naming `what`.
void TakeStdin(const std::string& what);

// An input file or standard input, open for reading in pieces.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  FILE* get() const { return file_; }
  // The size of a regular file, -1 for a pipe or terminal.
  long long RegularSize() const;
  // Up to `room` bytes; fewer only at the end. A read error fails.
  size_t Read(void* buffer, size_t room);

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

// The whole content of an input: a regular file is mapped, not copied; a pipe
// or standard input is read into memory. Inputs larger than max_size are
// refused, a regular file before any of it is read.
class Input {
 public:
  Input(const std::string& path, size_t max_size);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Bytes read_;
  void* map_ = nullptr;
  void* map_slot_ = nullptr;  // the mapping's entry for the bus-error handler
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// What a whole small input is to the command. A key, a signature or a
// container is never replaced by one of the command's outputs: naming the same
// file (by device and inode, through any link) for both is a usage error,
// found before anything is written. A message (kData) may be replaced.
enum class InputKind { kKey, kData };

// Reads a whole small input (a key, a signature) into memory.
Bytes ReadInput(const std::string& path, size_t max_size = INT32_MAX, InputKind kind = InputKind::kKey);
Secret ReadSecretInput(const std::string& path, size_t max_size = INT32_MAX, InputKind kind = InputKind::kKey);

// Key generation and the like: an existing file is refused (input error,
// naming it) unless force is set. This early check saves the work; the output
// itself is then created with replace = force, which refuses a file that
// appeared in the meantime.
void RefuseExisting(const std::string& path, bool force);

struct TempSlot;
struct TargetInfo;

// A file written under a temporary name in the target's own folder and
// moved to the target only by Commit(): a command that fails or is
// interrupted leaves no partial output behind. The temporary file is readable
// by its owner only until it is complete; then it takes the replaced file's
// mode, owner and group, or for a new file the usual mode (owner-only for
// secrets), and is synced, renamed, and its folder synced. Targets that are
// not regular files (/dev/null, a pipe) are written in place; a target the
// user may not write, one with other hard links, or one that is a key,
// signature or container input of the command, is refused.
//
// Symbolic links: a link is followed (the file it names gets the content and
// the link stays), except one that the kernel's protected-symlinks rule would
// refuse to follow: a link in a sticky, world-writable folder (/tmp) that
// belongs neither to the user nor to the folder's owner, in any part of the
// path. With replace false the target must not exist at all (a link, even a
// dangling one, counts as existing), and the file is created so that one made
// a moment earlier by another process is never replaced: the loser fails
// naming the file.
class AtomicFile {
 public:
  AtomicFile(const std::string& target, bool secret, bool replace = true);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The file open for binary writing (null once committed).
  FILE* stream() { return stream_; }
  // Path of the file being written (the temporary name until committed).
  const std::string& path() const { return write_path_; }
  // Closes the stream, if open, and moves the file into place.
  void Commit();
  // Closes the stream without committing, for a library call that wants to
  // write the file by path.
  void CloseStream();

  // Moves several files into place all or nothing: after a failure or a
  // signal, either every target holds its old content (or is still absent),
  // or every target holds its new one. The files are completed and synced
  // first; the moves run with every signal held and in the order given, so
  // put the file that matters most (a private key) last. The old files are
  // kept under hard links until the last move is done, and put back when a
  // move fails.
  static void CommitAll(const std::vector<AtomicFile*>& files);

 private:
  void Finish();
  std::string shown_;   // the target as the user named it
  std::string target_;  // the same with its links resolved
  std::string write_path_;
  FILE* stream_ = nullptr;
  TempSlot* slot_ = nullptr;
  std::unique_ptr<TargetInfo> old_;
  // A secret's stdio buffer: the tool's own, wiped when the file goes.
  std::unique_ptr<char[]> buffer_;
  bool in_place_ = false;
  bool secret_ = false;
  bool replace_ = true;
  bool done_ = false;
};

// Where a command's result goes: standard output or an AtomicFile.
class Output {
 public:
  Output(const std::string& path, bool secret = false, bool replace = true);
  FILE* stream();
  void Write(const void* data, size_t size);
  void Write(const Bytes& data) { Write(data.data(), data.size()); }
  void Commit();
  // The file behind the output; null for standard output.
  AtomicFile* file() { return file_.get(); }

 private:
  std::string path_;
  std::unique_ptr<AtomicFile> file_;
};

// Commits several outputs all or nothing (AtomicFile::CommitAll); standard
// output, if among them, is flushed first.
void CommitTogether(std::initializer_list<Output*> outputs);

// Writes data to path ("-" for standard output) all at once.
void WriteOutput(const std::string& path, const Bytes& data, bool secret = false, bool replace = true);

// A progress line on standard error while the object lives, for work that
// takes more than about a second, when standard error is a terminal.
class Progress {
 public:
  explicit Progress(const std::string& what, unsigned long long bytes = 0);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- text forms -------------------------------------------------------------
enum class Form { kBinary, kHex, kBase64 };

std::string ToHex(const unsigned char* p, size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(U8(b), b.size()); }
std::string ToBase64(const Bytes& b);

// Strict readers for text that a person or another program supplies: white
// space (line breaks included) is ignored, anything else that does not belong
// is an error naming `what`.
Bytes ParseHex(const std::string& text, const std::string& what);
Bytes ParseBase64(const std::string& text, const std::string& what);

// The same readers for text that arrives in pieces: Feed appends what the
// text so far decodes to, Finish checks the end.
class HexDecoder {
 public:
  explicit HexDecoder(std::string what) : what_(std::move(what)) {}
  void Feed(const char* text, size_t n, Bytes& out);
  void Finish();

 private:
  [[noreturn]] void OddWord() const;
  std::string what_;
  int high_ = -1;
  bool in_word_ = false;
  size_t position_ = 0;
  size_t word_start_ = 0;
};

class Base64Decoder {
 public:
  explicit Base64Decoder(std::string what) : what_(std::move(what)) {}
  void Feed(const char* text, size_t n, Bytes& out);
  void Finish(Bytes& out);

 private:
  void Flush(Bytes& out);
  std::string what_;
  std::string group_;
  size_t padding_ = 0;
};

// Reads `in` to its end in 64 KiB pieces, feeds each to the decoder and
// writes what it decodes to; the caller's Finish checks the end.
template <typename Decoder>
void DecodeStream(InputFile& in, Decoder& decoder, Output& out) {
  std::string chunk(65536, '\0');
  Bytes bytes;
  for (;;) {
    const size_t n = in.Read(&chunk[0], chunk.size());
    if (n == 0) break;
    decoder.Feed(chunk.data(), n, bytes);
    out.Write(bytes);
    bytes.clear();
  }
}

// Writes the data as the form prints it (raw, or one line of text) in pieces,
// without a whole copy of the text.
void WriteEncoded(Output& out, const unsigned char* p, size_t n, Form form);
// The same in pieces: every piece but the last a multiple of 3 bytes long,
// then FinishEncoded for the line end of the text forms.
void WriteEncodedPiece(Output& out, const unsigned char* p, size_t n, Form form);
void FinishEncoded(Output& out, Form form);
// The output in its form, written as it comes in pieces of any length:
// Base64 text is written for whole groups of three bytes, the rest waits for
// the next piece or for Finish, which also ends the text's line.
class EncodedSink {
 public:
  EncodedSink(Output& out, Form form) : out_(out), form_(form) {}
  void Write(const unsigned char* p, size_t n);
  void Finish();

 private:
  Output& out_;
  Form form_;
  Secret waiting_;
};
// An input as the form reads it.
Bytes DecodeInput(const Input& in, Form form);
// For binary input refused as a ciphertext or signature: a hint when it looks
// like text that needed --hex or --base64 (empty otherwise).
std::string FormHint(const unsigned char* p, size_t n);
inline std::string FormHint(const Bytes& b) { return FormHint(U8(b), b.size()); }

// A usage error when more than one of a command's inputs (option name, path)
// is standard input; checked before anything is read.
void OneStandardInput(std::initializer_list<std::pair<const char*, const std::string*>> inputs);

// --mode ecb|cbc (either case) on a block-cipher command.
void AddModeOption(CLI::App* cmd, std::string& mode, const std::string& about);

// The data as the form prints it: raw, or one line of text.
Bytes Encode(const Bytes& data, Form form);
// The data as the form reads it.
Bytes Decode(const Bytes& data, Form form, const std::string& what);

// --hex and --base64 flags, mutually exclusive, on a command.
struct FormFlags {
  bool hex = false;
  bool base64 = false;
  Form form() const { return hex ? Form::kHex : base64 ? Form::kBase64 : Form::kBinary; }
};
void AddFormFlags(CLI::App* cmd, FormFlags& flags, const std::string& what);

// --in and --out on a command.
struct IoPaths {
  std::string in = "-";
  std::string out = "-";
};
void AddIoOptions(CLI::App* cmd, IoPaths& io, const std::string& in_what, const std::string& out_what);

// A key of exactly `size` bytes given as hexadecimal, either on the command
// line or in a file (hexadecimal text).
// A missing key is a usage error.
struct HexKeyOption {
  std::string name;
  std::string hex;
  std::string file;
  Secret Load(size_t size) const;
  bool given() const { return !hex.empty() || !file.empty(); }
};
void AddHexKeyOptions(CLI::App* cmd, HexKeyOption& key, const std::string& name, size_t size);

// Whether single DES works in this process (OpenSSL 3 needs its legacy
// provider module), and what to say when it does not.
bool DesAvailable();
extern const char kDesUnavailable[];

// Each command group adds itself to the application.
void AddBase64Command(CLI::App& app);
void AddDigestCommands(CLI::App& app);
void AddSm4Command(CLI::App& app);
void AddSm2Command(CLI::App& app);
void AddSm2KeyCommands(CLI::App* sm2);
// An SM2 key from a file in any form the library reads (key text, PEM, DER,
// hex): the public key 0x04 || X || Y (derived for a private key) and, for a
// private key, the 32-byte scalar. Fails with a message naming the file.
struct Sm2Key {
  bool is_private = false;
  Bytes pub;
  Secret d;
};
Sm2Key ReadSm2Key(const std::string& path, const char* expect = "SM2 key");
Bytes LoadSm2PublicKey(const std::string& path);
Sm2Key LoadSm2PrivateKey(const std::string& path);
void AddRsaCommand(CLI::App& app);
void AddCipherCommands(CLI::App& app);
void AddMiscCommands(CLI::App& app);
void AddContainerCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);
void AddGenerateCommand(CLI::App& app);

}  // namespace vemo_cli

#endif  // VEMO_TOOLS_VEMO_CLI_H
