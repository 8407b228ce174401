// The examples of the SM3 standard (GB/T 32905-2016, appendix A) with their
// digests, for every test that checks them.
#ifndef VEMO_TESTS_SUPPORT_SM3_EXAMPLES_H
#define VEMO_TESTS_SUPPORT_SM3_EXAMPLES_H

#include <string>
#include <utility>
#include <vector>

namespace vemo_testing {

// (message, digest in hexadecimal): "abc", and "abcd" repeated 16 times.
inline const std::vector<std::pair<std::string, std::string>>& Sm3StandardExamples() {
  static const std::vector<std::pair<std::string, std::string>> examples = [] {
    std::string sixty_four;
    for (int i = 0; i < 16; ++i) sixty_four += "abcd";
    return std::vector<std::pair<std::string, std::string>>{
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {sixty_four, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
  }();
  return examples;
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_SM3_EXAMPLES_H
