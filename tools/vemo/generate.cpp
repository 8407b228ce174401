// The vemo(1) manual page and the bash completion script, both written from
// the command definitions themselves (a hidden command, run by the build):
// whatever the parser accepts is what the page documents and the completion
// offers.
#include <map>
#include <sstream>

#include "cli.h"

namespace vemo_cli {

namespace {

// A command with an empty group is left out. generate-docs is registered that way, so neither the
// page nor the completion mentions it.
std::vector<CLI::App*> Subcommands(CLI::App* app) {
  return app->get_subcommands([](CLI::App* sub) { return !sub->get_group().empty(); });
}

// Walks up from the command and puts each parent's name in front: import, key import, sm2 key
// import. The root has no parent and adds nothing, so its path is empty, which callers use to
// recognise it.
std::string PathOf(const CLI::App* app) {
  std::string path;
  for (const CLI::App* at = app; at && at->get_parent(); at = at->get_parent()) {
    path = path.empty() ? at->get_name() : at->get_name() + " " + path;
  }
  return path;
}

// Option type without the validator's description ("ecb|cbc:{ecb,cbc}").
std::string TypeName(const CLI::Option* opt) {
  std::string t = opt->get_type_name();
  const size_t colon = t.find(':');
  if (colon != std::string::npos) t.erase(colon);
  return t;
}

// A flag takes no value, so it gets no type on the page and no value entry in the completion.
bool IsFlag(const CLI::Option* opt) { return opt->get_items_expected_max() == 0; }

// ---- manual page --------------------------------------------------------------

std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // roff reads a line that starts with a dot or an apostrophe as a request. The zero-width \& in
    // front makes it ordinary text, and line_start tracks where that is needed.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a different character; the escaped form stays a plain
      // minus that can be copied into a shell.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the entry's heading, short names first: bold names joined by commas, then the value type
// in italics unless it is a flag. A positional has only its own name, in italics.
std::string OptionNames(const CLI::Option* opt) {
  std::string names;
  auto add = [&names](const std::string& spelled) {
    names += (names.empty() ? "" : ", ") + ("\\fB" + Roff(spelled) + "\\fR");
  };
  for (const std::string& s : opt->get_snames()) add("-" + s);
  for (const std::string& l : opt->get_lnames()) add("--" + l);
  if (opt->get_positional()) names = "\\fI" + Roff(opt->get_name(true)) + "\\fR";
  if (!IsFlag(opt) && !opt->get_positional()) names += " \\fI" + Roff(TypeName(opt)) + "\\fR";
  return names;
}

void ManCommand(std::ostream& out, CLI::App* cmd) {
  const std::string path = PathOf(cmd);
  if (!path.empty()) {
    out << ".SS \"vemo " << Roff(path) << "\"\n" << Roff(cmd->get_description()) << "\n";
  }
  for (const CLI::Option* opt : cmd->get_options()) {
    if (opt->get_lnames().size() == 1 && opt->get_lnames()[0] == "help") continue;
    if (path.empty() && !opt->get_lnames().empty() && opt->get_lnames()[0] == "version") continue;
    out << ".TP\n" << OptionNames(opt) << "\n" << Roff(opt->get_description());
    if (opt->get_required()) out << " (required)";
    out << "\n";
  }
  // Subcommands inherit the root's footer; only their own is shown.
  const CLI::App* root = cmd;
  while (root->get_parent()) root = root->get_parent();
  const std::string footer = cmd->get_footer();
  // A footer that a group shares with its commands is shown once, for the group.
  const bool shared = cmd->get_parent() && footer == cmd->get_parent()->get_footer();
  if (!path.empty() && !footer.empty() && footer != root->get_footer() && !shared) {
    out << ".PP\n" << Roff(footer) << "\n";
  }
  for (CLI::App* sub : Subcommands(cmd)) ManCommand(out, sub);
}

std::string ManPage(CLI::App& app) {
  std::ostringstream out;
  out << ".TH VEMO 1 \"\" \"vemo " VEMO_VERSION "\" \"User Commands\"\n"
      << ".SH NAME\nvemo \\- SM2, SM3, SM4, RSA, AES\\-256, DES, MD5, Base64 and key containers from the "
         "command line\n"
      << ".SH SYNOPSIS\n.B vemo\n\\fICOMMAND\\fR [\\fISUBCOMMAND\\fR] [\\fIOPTIONS\\fR]\n.br\n"
      << ".B vemo\n\\fB\\-\\-help\\fR | \\fB\\-V\\fR | \\fB\\-\\-version\\fR\n"
      << ".SH DESCRIPTION\n"
      << Roff(app.get_description()) << "\n"
      << ".PP\nThe version text names the OpenSSL the program runs on and whether this build uses the "
         "development container key.\n"
      << ".SH COMMANDS\n";
  ManCommand(out, &app);
  out << ".SH FILES\n"
         "An output file is written under a temporary name (.\\fINAME\\fR.vemo\\-\\fIXXXXXX\\fR, the name cut to "
         "fit the folder's limit) in its own folder, readable by its owner only, synced, renamed over the target "
         "once complete, and the folder synced. The new file keeps "
         "the mode, owner and group of the file it replaces (group and others lose access for private keys, "
         "random bytes and containers); a new file gets mode 0666 less the umask, or 0600 for those secrets. "
         "A target the user may not write is refused, as is one in a folder that takes no new file and one "
         "with other hard links (renaming over it would break them). An output is never the same file as a key, "
         "signature or container the command reads (by device and inode, through any link): that is refused "
         "before anything is written. INT, TERM, HUP, PIPE, QUIT, ALRM, USR1 and USR2 remove the temporary "
         "files before the program ends of the signal; a write error or file\\-size limit removes them too.\n"
         ".PP\nKey generation writes both files of a pair before either replaces anything, and then moves them "
         "into place all or nothing, with every signal held: after a failure either both old files are there "
         "unchanged or both new ones. The private key moves last; only SIGKILL between the two moves can leave "
         "the new public key beside the old private key, with the new private key complete under its temporary "
         "name. Key generation, \\fBsm2 key export\\fR and \\fBimport\\fR of a private key and "
         "\\fBcontainer create\\fR refuse an existing file (a link there too, even a dangling one) unless "
         "\\fB\\-\\-force\\fR is given; the file is created so that one that another process made a moment "
         "earlier is never replaced, and the command that loses such a race exits 3 naming the file.\n"
         ".PP\nSymbolic links: an output through a link goes to the file the link names, and the link stays "
         "(as with \\fBopenssl \\-out\\fR). A link that the kernel's protected\\-symlinks rule would refuse "
         "to follow is refused wherever it is in the path, whether or not the rule is switched on: one in a "
         "sticky, world\\-writable folder such as /tmp that belongs neither to the user nor to the folder's "
         "owner.\n"
         ".SH ENVIRONMENT\n.TP\n.B VEMO_PROGRESS_AFTER_MS\n"
         "Milliseconds before a progress line appears on a terminal (default 1000).\n"
         ".TP\n.B OPENSSL_MODULES\nWhere OpenSSL 3 finds its legacy provider, which single DES and key "
         "containers need.\n"
         ".SH EXIT STATUS\n"
      << Roff(app.get_footer().substr(app.get_footer().find("Exit codes")))
      << "\n.PP\n\\fBsm3 \\-\\-check\\fR and \\fBmd5 \\-\\-check\\fR exit 1 when a listed file does not match or "
         "cannot be read.\n"
         ".SH EXAMPLES\n"
         "A key pair, a message encrypted for it and decrypted again:\n"
         ".PP\n.nf\n"
         "vemo sm2 keygen \\-\\-pub alice.pub \\-\\-priv alice.key\n"
         "vemo sm2 encrypt \\-\\-pub alice.pub \\-\\-in letter.txt \\-\\-out letter.sm2\n"
         "vemo sm2 decrypt \\-\\-priv alice.key \\-\\-in letter.sm2\n"
         ".fi\n.PP\nA signature and its check (exit 1 when it does not verify):\n"
         ".PP\n.nf\n"
         "vemo sm2 sign \\-\\-priv alice.key \\-\\-in report.pdf \\-\\-out report.sig\n"
         "vemo sm2 verify \\-\\-pub alice.pub \\-\\-sig report.sig \\-\\-in report.pdf\n"
         ".fi\n.PP\nDigests of files, and their check later:\n"
         ".PP\n.nf\n"
         "vemo sm3 *.tar > SM3SUMS\n"
         "vemo sm3 \\-\\-check \\-\\-ignore\\-missing SM3SUMS\n"
         ".fi\n.PP\nA file encrypted with a random SM4 key kept in a file:\n"
         ".PP\n.nf\n"
         "vemo rand 16 \\-\\-hex \\-\\-out data.key\n"
         "vemo rand 16 \\-\\-hex \\-\\-out data.iv\n"
         "vemo sm4 encrypt \\-\\-key\\-file data.key \\-\\-iv\\-file data.iv \\-\\-in data.tar \\-\\-out data.sm4\n"
         ".fi\n"
         ".SH SEE ALSO\n"
         "\\fBopenssl\\fR(1), \\fBsha256sum\\fR(1), \\fBmd5sum\\fR(1), \\fBbase64\\fR(1), \\fBxxd\\fR(1)\n";
  return out.str();
}

// ---- bash completion ----------------------------------------------------------

std::string Words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Writes the arms of three shell case statements, each keyed by command path. The keys must match
// character for character what the _vemo function puts together, spaces included.
void CollectCompletion(CLI::App* cmd, std::ostringstream& subs, std::ostringstream& opts, std::ostringstream& values) {
  const std::string path = PathOf(cmd);
  std::vector<std::string> names;
  for (CLI::App* sub : Subcommands(cmd)) names.push_back(sub->get_name());
  // A command without subcommands gets no arm, so the shell lookup returns nothing and _vemo goes
  // on to see whether the command takes files.
  if (!names.empty()) subs << "    \"" << path << "\") echo \"" << Words(names) << "\" ;;\n";
  std::vector<std::string> options;
  bool positional_files = false;
  for (const CLI::Option* opt : cmd->get_options()) {
    if (opt->get_positional()) {
      positional_files = positional_files || TypeName(opt) == "FILE";
      continue;
    }
    std::vector<std::string> spelled;
    for (const std::string& s : opt->get_snames()) spelled.push_back("-" + s);
    for (const std::string& l : opt->get_lnames()) spelled.push_back("--" + l);
    options.insert(options.end(), spelled.begin(), spelled.end());
    // With no entry for a flag, the word after it is completed as if the flag weren't there.
    if (IsFlag(opt)) continue;
    std::string type = TypeName(opt);
    // FILE stays as it is, and a list of choices such as "ecb|cbc" becomes the words "ecb cbc".
    // Other types offer nothing.
    std::string kind = type == "FILE" ? "FILE" : type.find('|') != std::string::npos ? type : "";
    for (char& c : kind) {
      if (c == '|') c = ' ';
    }
    // The dash keeps "takes a value, but nothing to offer" apart from an empty lookup, which means
    // that the previous word takes no value.
    if (kind.empty()) kind = "-";  // a value with nothing to offer
    // One arm per spelling, since the script looks up whichever form was typed. For the root the
    // path is empty, so the key starts with a space, just as "$path $prev" does.
    for (const std::string& s : spelled) values << "    \"" << path << " " << s << "\") echo \"" << kind << "\" ;;\n";
  }
  opts << "    \"" << path << "\") echo \"" << Words(options) << "\" ;;\n";
  // The key is the path with a trailing space, which no option key can equal. The script looks it
  // up as "$path " when there are no subcommands to offer.
  if (positional_files) values << "    \"" << path << " \") echo \"FILE\" ;;\n";
  for (CLI::App* sub : Subcommands(cmd)) CollectCompletion(sub, subs, opts, values);
}

std::string BashCompletion(CLI::App& app) {
  std::ostringstream subs, opts, values;
  // The whole command tree is walked once, before any output, because the three tables fill
  // together but appear one after another in the script.
  CollectCompletion(&app, subs, opts, values);
  std::ostringstream out;
  // The script is a raw string so that its quotes and dollar signs need no escapes. The BASH
  // delimiter is needed because the text itself holds a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  out << "# bash completion for vemo " VEMO_VERSION ", generated from its command definitions.\n"
      << "_vemo_subcommands() {\n  case \"$1\" in\n"
      << subs.str() << "  esac\n}\n"
      << "_vemo_options() {\n  case \"$1\" in\n"
      << opts.str() << "  esac\n}\n"
      << "# What an option's value is: FILE, a list of words, or - for nothing to offer.\n"
      << "_vemo_value() {\n  case \"$1\" in\n"
      << values.str() << "  esac\n}\n"
      << R"BASH(_vemo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} path="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ " $(_vemo_subcommands "$path") " == *" $word "* ]]; then path=${path:+$path }$word; fi
  done
  local value
  if [[ $COMP_CWORD -gt 1 && $prev == -* ]]; then value=$(_vemo_value "$path $prev"); fi
  if [[ -n $value ]]; then
    case $value in
      FILE) COMPREPLY=($(compgen -f -- "$cur")) ;;
      -) COMPREPLY=() ;;
      *) COMPREPLY=($(compgen -W "$value" -- "$cur")) ;;
    esac
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_vemo_options "$path")" -- "$cur"))
  else
    local subs
    subs=$(_vemo_subcommands "$path")
    if [[ -n $subs ]]; then
      COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    elif [[ $(_vemo_value "$path ") == FILE ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
  fi
}
complete -o filenames -F _vemo vemo
)BASH";
  return out.str();
}

}  // namespace

void AddGenerateCommand(CLI::App& app) {
  // The parser stores into these strings and the callback reads them later, so both share
  // ownership beyond this function.
  auto what = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>("-");
  auto* cmd = app.add_subcommand("generate-docs", "write the manual page or the bash completion script");
  cmd->group("");  // for the build, not listed in the help
  // Restricting the value to these two words is what lets the callback treat everything other than
  // "man" as "bash".
  cmd->add_option("what", *what, "man or bash")->required()->check(CLI::IsMember({"man", "bash"}));
  cmd->add_option("--out", *out, "the file (default: standard output)");
  CLI::App* root = &app;
  // The text is built when the callback runs, after parsing, so commands registered later than
  // this one are covered too. The root is held by pointer and must still exist then.
  cmd->callback([root, what, out] {
    const std::string text = *what == "man" ? ManPage(*root) : BashCompletion(*root);
    WriteOutput(*out, text);
  });
}

}  // namespace vemo_cli
