// File helpers: bytes between files and memory, raw or as hexadecimal text.
//
// The stream helpers work on the caller's open FILE and leave it open and
// positioned after what they read or wrote. The path helpers open, use and
// close their file within the call.
#include <vemo_encrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "frame/ossl_ptr.h"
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
  while (stored < count) {
    unsigned int value = 0;
    if (std::fscanf(file, "%x", &value) != 1) break;
    buffer[stored++] = static_cast<unsigned char>(value & 0xFFu);
  }
  return stored;
}

VEMO_API int32_t VEMO_CALL Save_file(FILE* file, int32_t mode, const unsigned char* data, int32_t count) {
  if (count <= 0) return 0;
  if (mode == kRawMode) {
    return static_cast<int32_t>(std::fwrite(data, 1, static_cast<std::size_t>(count), file));
  }
  // Hex dump: "%02x " per byte, eight extra spaces after the 8th byte of a
  // line and a line feed after the 16th. The column is shared by all hex-dump
  // output of the process, so a dump continues the line the last one left.
  int32_t written = 0;
  for (; written < count; ++written) {
    if (std::fprintf(file, "%02x ", static_cast<unsigned int>(data[written])) < 1) break;
    int32_t& column = vemo::g_hex_dump_column;
    ++column;
    if (column >= kHexDumpLineBytes) {
      std::fputc('\n', file);
      column %= kHexDumpLineBytes;
    } else if (column == kHexDumpGapAfter) {
      std::fputs("        ", file);
    }
  }
  return written;
}

VEMO_API int32_t VEMO_CALL Change_file_format(FILE* input, int32_t input_mode, FILE* output, int32_t output_mode) {
  int32_t converted = 0;
  // The count cannot pass the largest result: the conversion stops there,
  // before reading a byte it could not count.
  while (converted < std::numeric_limits<int32_t>::max()) {
    unsigned char byte = 0;
    if (Get_file(input, input_mode, &byte, 1) < 1) return converted;
    if (Save_file(output, output_mode, &byte, 1) < 1) return -1;
    ++converted;
  }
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
