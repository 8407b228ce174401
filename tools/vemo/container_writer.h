// Writes key containers and shows loaded ones. The library only reads
// containers; this is the other half, kept apart from any main() so that a
// command-line front end can call it.
#ifndef VEMO_TOOLS_CONTAINER_WRITER_H
#define VEMO_TOOLS_CONTAINER_WRITER_H

#include <ostream>
#include <string>

namespace vemo_tools {

struct ContainerInput {
  std::string private_key_path;  // PEM, unencrypted, 2048-bit RSA
  std::string public_key_path;   // PEM, the private key's public half
  std::string info_path;         // 390-byte information block; empty: all zeros
  std::string output_path;
  // False writes a container without private-key text (it is still signed
  // with the private key).
  bool include_private_text = true;
  // False creates the file only where none exists, atomically: a file that
  // another process made a moment earlier is never replaced.
  bool replace = true;
};

// Builds the container: the information block with both text lengths filled
// in, the public and private PEM texts, a SHA-256 RSA signature over them made
// with the private key, all DES-encrypted under the container key this build
// was configured with. Returns false, with a message in error and no output
// written, when an input is refused; false also when the output cannot be
// written.
bool WriteContainer(const ContainerInput& input, std::string& error);

// Loads a container as the library does and writes its information block,
// both lengths and the public-key text to out. The private-key text is shown
// only when show_private is set; otherwise only whether it loads. A null path
// selects the library's default container path.
bool ShowContainer(const char* path, bool show_private, std::ostream& out, std::string& error);

// True when this build was configured with the development container key
// (000000), which every default build shares.
bool UsesDevelopmentContainerKey();

}  // namespace vemo_tools

#endif  // VEMO_TOOLS_CONTAINER_WRITER_H
