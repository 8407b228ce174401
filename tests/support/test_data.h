// The tests' data files under tests/data/.
#ifndef VEMO_TESTS_SUPPORT_TEST_DATA_H
#define VEMO_TESTS_SUPPORT_TEST_DATA_H

#include <filesystem>
#include <string>

#include "support/bytes.h"

namespace vemo_testing {

// The content of tests/data/<relative>; throws when it cannot be read.
inline std::string TestData(const std::string& relative) {
  return ReadFile(std::filesystem::path(VEMO_TEST_DATA_DIR) / relative);
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_TEST_DATA_H
