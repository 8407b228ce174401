// vemo sm3 [FILE...] and vemo md5 [FILE...]: one "HEX  NAME" line per file,
// as sha256sum prints them (a name holding a backslash, a line feed or a
// carriage return is escaped and the line starts with a backslash); "-" or no
// file reads standard input. --tag prints "SM3 (NAME) = HEX" lines instead.
// -c/--check reads either kind of line back and says OK or FAILED for each,
// with sha256sum's exit status: 0 when every listed file matched, 1
// otherwise; --ignore-missing passes over listed files that do not exist,
// --strict fails a list with improperly formatted lines.
#include <vemo_encrypt.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli.h"

namespace vemo_cli {

namespace {

struct DigestArgs {
  std::vector<std::string> files;
  bool check = false;
  bool quiet = false;
  bool status = false;
  bool tag = false;
  bool ignore_missing = false;
  bool strict = false;
};

// A digest through the library's incremental C interface, over input of any
// size read in pieces (the empty input included).
struct DigestKind {
  const char* name;
  const char* tag;  // the name in a --tag line
  size_t size;
  void* (*make)();
  int32_t (*update)(void*, const unsigned char*, size_t);
  int32_t (*final)(void*, unsigned char*, size_t, size_t*);
  void (*release)(void*);
};

const DigestKind kSm3{
    "sm3",
    "SM3",
    32,
    [] { return static_cast<void*>(vemo_sm3_new()); },
    [](void* c, const unsigned char* p, size_t n) { return vemo_sm3_update(static_cast<vemo_sm3*>(c), p, n); },
    [](void* c, unsigned char* d, size_t room, size_t* len) {
      return vemo_sm3_final(static_cast<vemo_sm3*>(c), d, room, len);
    },
    [](void* c) { vemo_sm3_free(static_cast<vemo_sm3*>(c)); }};
const DigestKind kMd5{
    "md5",
    "MD5",
    16,
    [] { return static_cast<void*>(vemo_md5_new()); },
    [](void* c, const unsigned char* p, size_t n) { return vemo_md5_update(static_cast<vemo_md5*>(c), p, n); },
    [](void* c, unsigned char* d, size_t room, size_t* len) {
      return vemo_md5_final(static_cast<vemo_md5*>(c), d, room, len);
    },
    [](void* c) { vemo_md5_free(static_cast<vemo_md5*>(c)); }};

std::string Digest(const DigestKind& kind, const std::string& name) {
  InputFile in(name);
  const long long size = in.RegularSize();
  Progress progress(std::string(kind.name) + " " + DisplayName(name),
                    size > 0 ? static_cast<unsigned long long>(size) : 0);
  std::unique_ptr<void, void (*)(void*)> context(kind.make(), kind.release);
  if (!context) Fail("out of memory");
  constexpr size_t kPiece = 1 << 16;
  std::vector<unsigned char> piece(kPiece);
  for (;;) {
    const size_t n = in.Read(piece.data(), kPiece);
    if (kind.update(context.get(), piece.data(), n) != 0) Fail(DisplayName(name) + ": " + kind.name + " failed");
    if (n < kPiece) break;
  }
  unsigned char digest[32];
  size_t length = 0;
  if (kind.final(context.get(), digest, sizeof digest, &length) != 0 || length != kind.size) {
    Fail(DisplayName(name) + ": " + kind.name + " failed");
  }
  return ToHex(digest, length);
}

bool NeedsEscape(const std::string& name) { return name.find_first_of("\\\n\r") != std::string::npos; }

// Keeps one name on one line: a line feed becomes a backslash and the letter n. Backslashes are
// doubled so that Unescape can tell a real one from the start of an escape.
std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes Escape; false for an escape that Escape never writes.
bool Unescape(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    // Steps on to the character after the backslash; a backslash that ends the text has none and
    // is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Flushes standard output first, so an error line lands after the results already printed when
// both streams share a terminal or file.
void Report(const std::string& command, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "vemo %s: %s\n", command.c_str(), message.c_str());
}

void PrintLine(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) Fail("cannot write standard output");
}

// Digests every file even when one fails; each failure is reported on its
// own line as it happens, and the exit code is then that of an input error.
void RunDigest(const DigestKind& kind, const DigestArgs& args) {
  std::vector<std::string> files = args.files;
  if (files.empty()) files.push_back("-");
  bool failed = false;
  for (const std::string& name : files) {
    try {
      const std::string hex = Digest(kind, name);
      const std::string prefix = NeedsEscape(name) ? "\\" : "";
      const std::string shown = NeedsEscape(name) ? Escape(name) : name;
      PrintLine(args.tag ? prefix + kind.tag + " (" + shown + ") = " + hex + "\n" : prefix + hex + "  " + shown + "\n");
    } catch (const Failure& f) {
      Report(kind.name, f.what());
      failed = true;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail("cannot write standard output");
  if (failed) throw Failure(kExitInput, "");  // already reported
}

// True for an empty string as well; ParseLine passes exactly as many characters as the digest
// needs.
bool IsHexDigits(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// One line of a checksum list: [\]HEX, a space, a space or '*', the name;
// or the --tag form, [\]TAG (NAME) = HEX.
bool ParseLine(const DigestKind& kind, std::string line, std::string& hex, std::string& name) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  bool escaped = false;
  if (!line.empty() && line[0] == '\\') {
    escaped = true;
    line.erase(0, 1);
  }
  const size_t n = 2 * kind.size;
  const std::string tag = std::string(kind.tag) + " (";
  std::string text;
  if (line.compare(0, tag.size(), tag) == 0 && line.size() >= tag.size() + 4 + n &&
      line.compare(line.size() - n - 4, 4, ") = ") == 0) {
    hex = line.substr(line.size() - n);
    text = line.substr(tag.size(), line.size() - n - 4 - tag.size());
  } else {
    if (line.size() < n + 3 || line[n] != ' ' || (line[n + 1] != ' ' && line[n + 1] != '*')) return false;
    hex = line.substr(0, n);
    text = line.substr(n + 2);
  }
  if (!IsHexDigits(hex)) return false;
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  if (!escaped) {
    name = text;
    return true;
  }
  return Unescape(text, name);
}

// A listed file that is not there at all (for --ignore-missing).
bool Missing(const std::string& name) {
  if (IsStdStream(name)) return false;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f) {
    std::fclose(f);
    return false;
  }
  return errno == ENOENT;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void RunCheck(const DigestKind& kind, const DigestArgs& args) {
  std::vector<std::string> lists = args.files;
  if (lists.empty()) lists.push_back("-");
  bool ok = true;
  for (const std::string& list : lists) {
    Bytes text;
    try {
      text = ReadInput(list, 1 << 30);
    } catch (const Failure& f) {
      Report(kind.name, f.what());
      ok = false;
      continue;
    }
    size_t good_lines = 0, bad_lines = 0, mismatched = 0, unreadable = 0, verified = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == Bytes::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      std::string hex, name;
      if (!ParseLine(kind, line, hex, name)) {
        ++bad_lines;
        continue;
      }
      ++good_lines;
      if (args.ignore_missing && Missing(name)) continue;
      ++verified;
      const std::string shown =
          NeedsEscape(name) && name.find_first_of("\n\r") != std::string::npos ? "\\" + Escape(name) : name;
      std::string result;
      try {
        const std::string actual = Digest(kind, name);
        result = actual == hex ? "OK" : "FAILED";
        if (actual != hex) ++mismatched;
      } catch (const Failure& f) {
        if (!args.status) Report(kind.name, f.what());
        result = "FAILED open or read";
        ++unreadable;
      }
      if (!args.status && !(args.quiet && result == "OK")) PrintLine(shown + ": " + result + "\n");
    }
    const std::string shown_list = IsStdStream(list) ? "standard input" : list;
    if (good_lines == 0) {
      Report(kind.name, shown_list + ": no properly formatted checksum lines found");
      ok = false;
      continue;
    }
    if (verified == 0) {
      if (!args.status) Report(kind.name, shown_list + ": no file was verified");
      ok = false;
    }
    if (!args.status) {
      if (bad_lines)
        Report(kind.name, "WARNING: " + Plural(bad_lines, "line is", "lines are") + " improperly formatted");
      if (unreadable) {
        Report(kind.name, "WARNING: " + Plural(unreadable, "listed file", "listed files") + " could not be read");
      }
      if (mismatched) {
        Report(kind.name,
               "WARNING: " + Plural(mismatched, "computed checksum", "computed checksums") + " did NOT match");
      }
    }
    if (mismatched || unreadable || (args.strict && bad_lines)) ok = false;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail("cannot write standard output");
  if (!ok) throw Failure(kExitNotVerified, "");  // already reported
}

void AddDigest(CLI::App& app, const DigestKind& kind, const char* about) {
  auto args = std::make_shared<DigestArgs>();
  auto* cmd = app.add_subcommand(kind.name, about);
  cmd->add_option("files", args->files,
                  "files to digest ('-' or none: standard input), or with --check the checksum lists")
      ->type_name("FILE");
  cmd->add_flag("-c,--check", args->check, "read 'HEX  NAME' lines from the FILEs and check each named file");
  cmd->add_flag("--quiet", args->quiet, "with --check: print no OK lines");
  cmd->add_flag("--status", args->status, "with --check: print nothing; the exit status says it");
  cmd->add_flag("--ignore-missing", args->ignore_missing, "with --check: pass over listed files that do not exist");
  cmd->add_flag("--strict", args->strict, "with --check: improperly formatted lines make the check fail");
  cmd->add_flag("--tag", args->tag, std::string("print BSD-style lines, '") + kind.tag + " (NAME) = HEX'");
  cmd->footer(
      "Exit status: 0 success; 3 a file could not be read. With --check: 0 when every listed file matched, 1\n"
      "otherwise (as sha256sum). Inputs of any size, empty ones included.");
  const DigestKind* k = &kind;
  cmd->callback([args, k] {
    if ((args->quiet || args->status || args->ignore_missing || args->strict) && !args->check) {
      UsageFail("--quiet, --status, --ignore-missing and --strict go with --check");
    }
    if (args->tag && args->check) UsageFail("--tag writes lines; --check reads both kinds without it");
    if (args->check) {
      RunCheck(*k, *args);
    } else {
      RunDigest(*k, *args);
    }
  });
}

}  // namespace

void AddDigestCommands(CLI::App& app) {
  AddDigest(app, kSm3, "SM3 digests of files, one 'HEX  NAME' line each (or --check them)");
  AddDigest(app, kMd5, "MD5 digests (legacy: not for security) of files, one 'HEX  NAME' line each (or --check them)");
}

}  // namespace vemo_cli
