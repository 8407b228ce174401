// The key inputs and the outputs of the running command, each by the file it
// is (device and inode): a key, signature or container that the command reads
// is never replaced by one of its results. ReadInput notes a key input,
// AtomicFile an output; a match either way is a usage error, found before
// anything is written.
#include "cli.h"
#include "platform.h"

#include <string>
#include <vector>

namespace vemo_cli {

namespace {

struct KnownFile {
  FileId id;
  std::string name;
};
std::vector<KnownFile> g_key_inputs;
std::vector<KnownFile> g_outputs;

[[noreturn]] void SameFile(const std::string& output, const std::string& input) {
  UsageFail("the output '" + output + "' is the input '" + input +
            "' (the same file): a key, signature or container is never replaced by a result; write it elsewhere");
}

}  // namespace

void NoteKeyInput(const FileId& id, const std::string& name) {
  if (!id.known) return;
  for (const KnownFile& out : g_outputs) {
    if (out.id == id) SameFile(out.name, name);
  }
  g_key_inputs.push_back({id, name});
}

void NoteOutput(const FileId& id, const std::string& name) {
  if (!id.known) return;
  for (const KnownFile& in : g_key_inputs) {
    if (in.id == id) SameFile(name, in.name);
  }
  g_outputs.push_back({id, name});
}

}  // namespace vemo_cli
