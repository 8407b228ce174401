// A scratch directory for tests, fuzz targets and benchmarks that need files.
#ifndef VEMO_TESTS_SUPPORT_SCRATCH_DIR_H
#define VEMO_TESTS_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/bytes.h"
#include "support/platform.h"

namespace vemo_testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vemo-scratch-XXXXXX").string();
    if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  // The path of a name inside the directory (the file need not exist).
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string operator/(const std::string& name) const { return Path(name); }

  // Writes a file inside the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = Path(name);
    WriteFile(p, content);
    return p;
  }
  std::string Write(const std::string& name, const Bytes& content) const {
    return Write(name, std::string(content.begin(), content.end()));
  }

  // Every entry below the directory with its content, to show what a call
  // created, changed or removed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      if (e.is_regular_file()) {
        files[e.path().string()] = ReadFile(e.path());
      } else {
        files[e.path().string()] = "<not a regular file>";
      }
    }
    return files;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_SCRATCH_DIR_H
