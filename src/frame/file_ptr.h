// A C file closed when its owner goes.
#ifndef VEMO_FRAME_FILE_PTR_H
#define VEMO_FRAME_FILE_PTR_H

#include <cstdio>
#include <memory>

namespace vemo {

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

}  // namespace vemo

#endif  // VEMO_FRAME_FILE_PTR_H
