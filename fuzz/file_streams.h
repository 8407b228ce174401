// Streams over fuzz input and into memory for the file-helper targets.
#ifndef VEMO_FUZZ_FILE_STREAMS_H
#define VEMO_FUZZ_FILE_STREAMS_H

#include <cstdio>
#include <cstdlib>

#include "fuzz_util.h"
#include "support/platform.h"

namespace vemo_fuzz {

// A read-write stream holding the given bytes, positioned at the start.
class TempStream {
 public:
  explicit TempStream(const Bytes& content) : f_(vemo_testing::TempFile()) {
    VEMO_FUZZ_CHECK(f_ != nullptr);
    if (!content.empty()) VEMO_FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), f_) == content.size());
    std::rewind(f_);
  }
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;
  ~TempStream() { std::fclose(f_); }
  std::FILE* get() const { return f_; }

  // Everything in the stream, from its start.
  Bytes Contents() const {
    std::fflush(f_);
    const long pos = std::ftell(f_);
    std::rewind(f_);
    Bytes out;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.insert(out.end(), buf, buf + n);
    std::fseek(f_, pos, SEEK_SET);
    return out;
  }

 private:
  std::FILE* f_;
};

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_FILE_STREAMS_H
