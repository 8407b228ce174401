// vemo: the command-line front end of the vemo_encrypt library.
//
//   vemo COMMAND [SUBCOMMAND] [OPTIONS]
//
// Exit codes: 0 success, 1 a signature or container that does not verify,
// 2 a usage error, 3 an input, key or I/O error. Every failure is one line on
// standard error.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "cli.h"
#include "container_writer.h"

namespace {

// The deepest command that the parser reached.
const CLI::App* Deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  for (;;) {
    auto selected = at->get_subcommands();
    if (selected.empty()) return at;
    at = selected.front();
  }
}

// "vemo sm4 encrypt" for the deepest command that the parser reached.
std::string CommandPath(const CLI::App& app) {
  std::string path;
  for (const CLI::App* at = Deepest(app); at; at = at->get_parent()) {
    path = path.empty() ? at->get_name() : at->get_name() + " " + path;
  }
  return path;
}

// A word where a subcommand should be reads better as an unknown command
// than as a missing one.
std::string ParseMessage(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* at = Deepest(app);
  std::vector<std::string> extra = at->remaining();
  if (!at->get_subcommands({}).empty() && !extra.empty() && extra.front().rfind("-", 0) != 0) {
    return "unknown command '" + extra.front() + "'";
  }
  return e.what();
}

// What --version says: this build, the OpenSSL it runs on (asked at run time:
// it may differ from the one it was built with), and the container key kind.
std::string VersionText() {
  std::string text = "vemo " VEMO_VERSION " (vemo_encrypt library " VEMO_VERSION ")\n";
  text += std::string("OpenSSL: ") + OpenSSL_version(OPENSSL_VERSION) + " (built with " OPENSSL_VERSION_TEXT ")\n";
  text += vemo_tools::UsesDevelopmentContainerKey()
              ? "container key: the development default (000000): containers made by this build are readable by "
                "anyone with a default build"
              : "container key: set at build time (not the development default)";
  return text;
}

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  vemo_cli::InstallSignalHandlers();
  CLI::App app{
      "vemo: SM2, SM3, SM4, RSA, AES-256, DES, MD5, Base64 and key containers from the command line.\n"
      "Binary results go to standard output or --out FILE; --hex or --base64 give text where offered.",
      "vemo"};
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", VersionText, "show the version, the OpenSSL in use and the container key kind");
  app.footer(
      "Run 'vemo COMMAND --help' for a command's options.\n"
      "Exit codes: 0 success, 1 signature or container does not verify, 2 usage error,\n"
      "3 input, key or I/O error.");

  vemo_cli::AddDemoCommand(app);
  vemo_cli::AddSm2Command(app);
  vemo_cli::AddDigestCommands(app);  // sm3, md5
  vemo_cli::AddSm4Command(app);
  vemo_cli::AddRsaCommand(app);
  vemo_cli::AddCipherCommands(app);  // aes, des
  vemo_cli::AddBase64Command(app);
  vemo_cli::AddContainerCommand(app);
  vemo_cli::AddMiscCommands(app);     // rand, hex
  vemo_cli::AddGenerateCommand(app);  // the manual page and completion, for the build

  // Whatever a command printed must have reached standard output in full.
  using vemo_cli::FinishStandardOutput;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return FinishStandardOutput(app.exit(e));  // --help, --version
    std::fprintf(stderr, "%s: %s (see --help)\n", CommandPath(app).c_str(), OneLine(ParseMessage(app, e)).c_str());
    return FinishStandardOutput(vemo_cli::kExitUsage);
  } catch (const vemo_cli::Failure& f) {
    // An empty message means the command has reported its failures itself.
    if (*f.what()) std::fprintf(stderr, "%s: %s\n", CommandPath(app).c_str(), OneLine(f.what()).c_str());
    return FinishStandardOutput(f.exit_code());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", CommandPath(app).c_str());
    return FinishStandardOutput(vemo_cli::kExitInput);
  }
  return FinishStandardOutput(vemo_cli::kExitOk);
}
