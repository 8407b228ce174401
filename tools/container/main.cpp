// vemo_container: writes key containers for this build's container key and
// shows what a container holds once the library has loaded it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "container_writer.h"

namespace {

// The return value lets main end with `return Usage()`: a wrong command line exits with 2, while
// work that was started and failed exits with 1 through Fail.
int Usage() {
  std::fputs(
      "usage:\n"
      "  vemo_container write --private-key FILE --public-key FILE [--info FILE] [--no-private-text] --out FILE\n"
      "      Writes a container: a 2048-bit RSA key pair in PEM form (the public key must be the private\n"
      "      key's half), an optional 390-byte information block (all zeros when absent; the two text\n"
      "      lengths at offsets 126 and 130 are always filled in), signed with the private key and\n"
      "      encrypted under the container key this build was configured with.\n"
      "  vemo_container show [--private] [FILE]\n"
      "      Loads a container (default ./private.key) and shows its information block and public-key\n"
      "      text; the private-key text only with --private.\n",
      stderr);
  return 2;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "vemo_container: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::string error;
  if (command == "write") {
    vemo_tools::ContainerInput input;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // An option that needs a value but comes last matches none of its branches and ends in
      // usage. For `write --out`, argc is 3 and i is 2, so has_value is false and the null argv[3]
      // is never made into a string.
      const bool has_value = i + 1 < argc;
      if (arg == "--private-key" && has_value) {
        // The increment consumes the value, so the loop does not take it for an option. A value
        // may therefore start with a dash, and a repeated option replaces the earlier path.
        input.private_key_path = argv[++i];
      } else if (arg == "--public-key" && has_value) {
        input.public_key_path = argv[++i];
      } else if (arg == "--info" && has_value) {
        input.info_path = argv[++i];
      } else if (arg == "--out" && has_value) {
        input.output_path = argv[++i];
      } else if (arg == "--no-private-text") {
        input.include_private_text = false;
      } else {
        return Usage();
      }
    }
    // An empty string counts as missing here. Only info_path may stay empty, in which case
    // WriteContainer starts from a zeroed block.
    if (input.private_key_path.empty() || input.public_key_path.empty() || input.output_path.empty()) return Usage();
    if (!vemo_tools::WriteContainer(input, error)) return Fail(error);
    return 0;
  }
  if (command == "show") {
    bool show_private = false;
    // Stays null when no file is named; ShowContainer hands the null to InitX509Info and calls it
    // private.key in its messages.
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--private") == 0) {
        show_private = true;
      } else if (path == nullptr && argv[i][0] != '-') {
        path = argv[i];
      } else {
        return Usage();
      }
    }
    if (!vemo_tools::ShowContainer(path, show_private, std::cout, error)) return Fail(error);
    return 0;
  }
  return Usage();
}
