// File helpers: bytes between files and memory, raw or as hexadecimal text.
//
// The stream helpers work on the caller's open FILE and leave it open and
// positioned after what they read or wrote. The path helpers open, use and
// close their file within the call.
#include <vemo_encrypt.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "frame/file_ptr.h"
#include "frame/state.h"

namespace {

constexpr int32_t kRawMode = 1;
constexpr int32_t kHexDumpLineBytes = 16;
constexpr int32_t kHexDumpGapAfter = 8;

// Reads a whole file into new malloc'd memory with a zero byte behind the
// content. Sizes that the library's 32-bit counts cannot express are refused,
// so the caller's later arithmetic on the length cannot overflow either.
char* ReadWholeFile(const char* path, const char* mode) {
  vemo::FilePtr file(std::fopen(path, mode));
  if (!file) return nullptr;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
  const long size = std::ftell(file.get());
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return nullptr;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
  const std::size_t room = static_cast<std::size_t>(size);
  char* memory = static_cast<char*>(std::malloc(room + 1));
  if (memory == nullptr) return nullptr;
  // In text mode on platforms that translate line ends fewer characters than
  // the size arrive; the zero byte follows the last of them.
  const std::size_t got = std::fread(memory, 1, room, file.get());
  memory[got] = '\0';
  return memory;
}

// White space as the "C" locale's isspace has it.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one hexadecimal number as the "%x" conversion does: white space
// skipped, an optional sign, an optional 0x or 0X, hexadecimal digits. Only
// the low 8 bits of the value are kept (of its negation after a minus sign),
// so a number of any length is well defined. The character that ends the
// number stays in the stream; false when no number begins here, after
// consuming the white space and any sign, as fscanf does.
bool ReadHexNumber(std::FILE* file, unsigned char& byte) {
  int c = std::getc(file);
  while (IsSpace(c)) c = std::getc(file);
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = std::getc(file);
  bool digits = false;
  unsigned int low = 0;
  if (c == '0') {
    // A lone 0x (no digit after it) is the number 0, as the C library reads
    // it.
    digits = true;
    c = std::getc(file);
    if (c == 'x' || c == 'X') c = std::getc(file);
  }
  for (int d = HexDigit(c); d >= 0; d = HexDigit(c)) {
    digits = true;
    low = ((low << 4) | static_cast<unsigned int>(d)) & 0xFFu;
    c = std::getc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  if (!digits) return false;
  byte = static_cast<unsigned char>(negative ? (0x100u - low) & 0xFFu : low);
  return true;
}

// Whether the stream's error indicator came on since `clean` was taken (an
// indicator already on before the call says nothing about this call). Some
// C libraries report a failed formatted write as a success and only set the
// indicator.
bool NewError(std::FILE* file, bool clean) { return clean && std::ferror(file) != 0; }

}  // namespace

extern "C" {

VEMO_API int32_t VEMO_CALL Get_file(FILE* file, int32_t mode, unsigned char* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (mode == kRawMode) {
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), file));
  }
  // Hexadecimal text: one number per white-space separated word; its low
  // eight bits are the byte. The first word that is no number ends the read
  // and stays in the stream.
  int32_t stored = 0;
  while (stored < count && ReadHexNumber(file, buffer[stored])) ++stored;
  return stored;
}

VEMO_API int32_t VEMO_CALL Save_file(FILE* file, int32_t mode, const unsigned char* data, int32_t count) {
  if (count <= 0) return 0;
  const bool clean = std::ferror(file) == 0;
  if (mode == kRawMode) {
    const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(count), file);
    // A write the stream flags as failed never reports every byte written.
    if (NewError(file, clean) && n == static_cast<std::size_t>(count)) return 0;
    return static_cast<int32_t>(n);
  }
  // Hex dump: "%02x " per byte, eight extra spaces after the 8th byte of a
  // line and a line feed after the 16th. The column is shared by all hex-dump
  // output of the process, so a dump continues the line the last one left.
  // A byte counts as written when its digits and what follows them went out.
  std::atomic<int32_t>& column = vemo::g_hex_dump_column;
  constexpr auto kRelaxed = std::memory_order_relaxed;
  int32_t written = 0;
  for (; written < count; ++written) {
    if (std::fprintf(file, "%02x ", static_cast<unsigned int>(data[written])) < 1) break;
    if (NewError(file, clean)) break;
    column.store(column.load(kRelaxed) + 1, kRelaxed);
    bool ok = true;
    if (column.load(kRelaxed) >= kHexDumpLineBytes) {
      ok = std::fputc('\n', file) != EOF;
      column.store(column.load(kRelaxed) % kHexDumpLineBytes, kRelaxed);
    } else if (column.load(kRelaxed) == kHexDumpGapAfter) {
      ok = std::fputs("        ", file) >= 0;
    }
    if (!ok || NewError(file, clean)) break;
  }
  return written;
}

VEMO_API int32_t VEMO_CALL Change_file_format(FILE* input, int32_t input_mode, FILE* output, int32_t output_mode) {
  const bool clean = std::ferror(output) == 0;
  int32_t converted = 0;
  // The count cannot pass the largest result: the conversion stops there,
  // before reading a byte it could not count.
  while (converted < std::numeric_limits<int32_t>::max()) {
    unsigned char byte = 0;
    if (Get_file(input, input_mode, &byte, 1) < 1) break;
    if (Save_file(output, output_mode, &byte, 1) < 1) return -1;
    ++converted;
  }
  // Buffered output meets a full disk only when it is flushed.
  if (std::fflush(output) != 0 || NewError(output, clean)) return -1;
  return converted;
}

VEMO_API int32_t VEMO_CALL Read_binfile(const char* path, unsigned char* buffer, int32_t* count) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return -1;
  // Reading up to the room and counting what arrives never stores more than
  // the room nor reports more than was read, whatever the file's size is or
  // whether it can be taken at all.
  std::streamsize got = 0;
  if (*count > 0) {
    file.read(reinterpret_cast<char*>(buffer), *count);
    got = file.gcount();
  }
  *count = static_cast<int32_t>(got);
  return 0;
}

VEMO_API int32_t VEMO_CALL Write_binfile(const char* path, const unsigned char* data, int32_t count) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return -1;
  if (count > 0) file.write(reinterpret_cast<const char*>(data), count);
  // Buffered bytes meet a full disk only when the file is closed.
  file.close();
  return file.fail() ? -1 : 0;
}

VEMO_API char* VEMO_CALL Read_file(const char* path) { return ReadWholeFile(path, "r"); }

VEMO_API char* VEMO_CALL Read_file_bytes(const char* path) { return ReadWholeFile(path, "rb"); }

}  // extern "C"
