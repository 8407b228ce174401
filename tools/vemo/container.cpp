// vemo container create | show: key containers under this build's container
// key (the VEMO_CONTAINER_KEY build setting).
#include <vemo_encrypt.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli.h"
#include "container_writer.h"

namespace vemo_cli {

namespace {

struct CreateArgs {
  vemo_tools::ContainerInput input;
  bool no_private_text = false;
  bool force = false;
};

void Create(CreateArgs& args) {
  args.input.include_private_text = !args.no_private_text;
  OneStandardInput({{"--priv", &args.input.private_key_path},
                    {"--pub", &args.input.public_key_path},
                    {"--info", &args.input.info_path}});
  RefuseExisting(args.input.output_path, args.force);
  args.input.replace = args.force;
  std::string error;
  if (!vemo_tools::WriteContainer(args.input, error)) {
    Fail(error == "encryption failed" && !DesAvailable() ? std::string(kDesUnavailable) : error);
  }
  if (vemo_tools::UsesDevelopmentContainerKey()) {
    std::fprintf(stderr,
                 "vemo container create: warning: this build uses the development container key; anyone with a "
                 "default build can read this container\n");
  }
}

struct ShowArgs {
  std::string path;
  bool show_private = false;
};

void Show(const ShowArgs& args) {
  // An empty path turns into null, which ShowContainer takes as the default file. fopen needs a
  // real name, so the probe spells that default out.
  const char* path = args.path.empty() ? nullptr : args.path.c_str();
  // A file that is not there is an input error; one that does not load is a
  // container that does not verify.
  FILE* probe = std::fopen(path ? path : "private.key", "rb");
  if (!probe) {
    // Saved first, because building the message allocates strings and may overwrite errno.
    int err = errno;
    Fail("cannot open '" + (path ? args.path : std::string("private.key")) + "': " + std::strerror(err));
  }
  std::fclose(probe);
  std::string error;
  if (!vemo_tools::ShowContainer(path, args.show_private, std::cout, error)) {
    // Containers are DES-encrypted: without DES none loads, and that is no
    // fault of the file.
    if (!DesAvailable()) Fail(kDesUnavailable);
    // Thrown directly because Fail would exit with 3; a container that is present but does not
    // load exits with 1.
    throw Failure(kExitNotVerified, error);
  }
  // ShowContainer returns true without looking at the stream's state. Flushing forces buffered
  // text out, so that a full disk, for example, shows up in the test below instead of passing as
  // success.
  std::cout.flush();
  if (!std::cout) Fail("cannot write standard output");
}

}  // namespace

void AddContainerCommand(CLI::App& app) {
  auto* group = app.add_subcommand("container", "key containers: a signed, DES-encrypted RSA key pair");
  group->require_subcommand(1);

  // The options write into this object during parsing, after this function has returned; the
  // callback's shared pointer keeps it alive until Create has run.
  auto ca = std::make_shared<CreateArgs>();
  auto* create = group->add_subcommand("create", "write a container for this build's container key");
  create->add_option("--priv", ca->input.private_key_path, "the 2048-bit RSA private-key PEM file")
      ->required()
      ->type_name("FILE");
  create->add_option("--pub", ca->input.public_key_path, "its public-key PEM file")->required()->type_name("FILE");
  create
      ->add_option("--info", ca->input.info_path,
                   "the 390-byte information block (default: zeros); the two text lengths are filled in")
      ->type_name("FILE");
  create->add_flag("--no-private-text", ca->no_private_text, "leave the private-key text out (it still signs)");
  create->add_option("--out", ca->input.output_path, "the container, created readable by you only")
      ->required()
      ->type_name("FILE");
  create->add_flag("--force", ca->force, "replace an existing container file");
  create->callback([ca] { Create(*ca); });

  auto sa = std::make_shared<ShowArgs>();
  auto* show = group->add_subcommand("show",
                                     "load a container as the library does and show what it holds; "
                                     "exit 1 when it does not load");
  // Not required, unlike the paths of create: when left out, sa->path stays empty and Show falls
  // back to the default.
  show->add_option("file", sa->path, "the container (default: private.key in the current folder)")->type_name("FILE");
  show->add_flag("--private", sa->show_private, "also print the private-key text");
  show->callback([sa] { Show(*sa); });
}

}  // namespace vemo_cli
