// Anonymous temporary files as C streams, for the stream helpers' tests and
// fuzz targets.
#ifndef VEMO_TESTS_SUPPORT_TEMP_FILE_H
#define VEMO_TESTS_SUPPORT_TEMP_FILE_H

#include <cstdio>
#include <stdexcept>
#include <string>

#include "frame/file_ptr.h"
#include "support/bytes.h"
#include "support/platform.h"

namespace vemo_testing {

// A read-write stream holding the given bytes, positioned at its start; the
// file goes when the stream is closed. Throws when none can be made.
inline vemo::FilePtr TempFile(const std::string& content = {}) {
  vemo::FilePtr f(OpenAnonymousTempFile());
  if (!f) throw std::runtime_error("tmpfile failed");
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f.get()) != content.size())
    throw std::runtime_error("cannot fill a temporary file");
  std::rewind(f.get());
  return f;
}
inline vemo::FilePtr TempFile(const Bytes& content) { return TempFile(std::string(content.begin(), content.end())); }

// Everything in the stream from its start, written or not yet flushed; the
// position is left where it was.
inline std::string StreamContents(std::FILE* f) {
  std::fflush(f);
  const long pos = std::ftell(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fseek(f, pos, SEEK_SET);
  return out;
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_TEMP_FILE_H
