"""Tests of the vemo command-line tool as a person uses it: the built program
runs on real files and on the standard streams, and every failure is checked
for its exit code, its one-line message and the absence of an output file.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_vemo.py CLASS
"""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

VEMO = os.environ.get("VEMO", "vemo")
if os.sep in VEMO:
    VEMO = os.path.abspath(VEMO)
# A Windows build runs vemo.exe (VEMO_EXE) through a launcher (VEMO).
WINDOWS = os.environ.get("VEMO_PLATFORM") == "Windows"

OK, NOT_VERIFIED, USAGE, INPUT = 0, 1, 2, 3


class VemoCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vemo-cli-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode()
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertOwnerOnly(self, path):
        """A file the tool made for a secret is readable by its owner only."""
        with self.subTest("owner-only file mode", path=os.path.basename(path)):
            if WINDOWS:
                self.skipTest("Windows files have no POSIX permission bits (mode 0600)")
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

    def vemo(self, *args, stdin=b"", code=OK, one_line=True):
        """Runs vemo in the test folder and checks its exit code. A failure
        must say what went wrong in exactly one line on standard error
        (unless one_line is False: a report of several files)."""
        if isinstance(stdin, str):
            stdin = stdin.encode()
        proc = subprocess.run([VEMO, *args], input=stdin, capture_output=True, cwd=self.dir, timeout=120)
        self.assertEqual(proc.returncode, code,
                         f"vemo {' '.join(args)}: exit {proc.returncode}, stderr {proc.stderr!r}")
        if code not in (OK,) and one_line:
            lines = proc.stderr.decode().splitlines()
            self.assertEqual(len(lines), 1, f"expected one line of error, got {proc.stderr!r}")
            self.assertTrue(lines[0].startswith("vemo"), lines[0])
        return proc

    def fails(self, code, message, *args, stdin=b"", out=None):
        """Expects vemo to fail with `code` and a message matching `message`,
        leaving no file named `out` and no temporary file behind."""
        before = set(os.listdir(self.dir))
        proc = self.vemo(*args, stdin=stdin, code=code)
        self.assertRegex(proc.stderr.decode(), message)
        if out is not None:
            self.assertFalse(os.path.exists(self.path(out)), f"{out} left behind")
        self.assertEqual(set(os.listdir(self.dir)) - before, set(), "files left behind")
        return proc


def subcommands(help_text):
    """Names listed under "Subcommands:" in a help text."""
    if "Subcommands:" not in help_text:
        return []
    section = help_text.split("Subcommands:", 1)[1]
    names = []
    for line in section.splitlines()[1:]:
        m = re.match(r"^  (\S+)\s", line)
        if not m:
            break
        names.append(m.group(1))
    return names


class Framework(VemoCase):
    def test_help_on_every_level(self):
        seen = 0
        pending = [[]]
        while pending:
            path = pending.pop()
            proc = self.vemo(*path, "--help")
            text = proc.stdout.decode()
            self.assertIn("Usage: vemo" + "".join(" " + p for p in path), text)
            seen += 1
            pending.extend(path + [name] for name in subcommands(text))
        self.assertGreater(seen, 5)

    def test_usage_errors(self):
        cases = [
            ([], "subcommand is required"),
            (["nonsense"], "unknown command 'nonsense'"),
            (["sm4"], "subcommand is required"),
            (["sm4", "encrypt", "--no-such-option"], "no-such-option"),
            (["sm4", "encrypt", "--key", "00" * 16, "--iv", "00" * 16, "--hex", "--base64"], "excludes"),
            (["sm4", "encrypt", "--iv", "00" * 16], "--key or --key-file is required"),
            (["sm4", "encrypt", "--key", "00" * 16, "--mode", "xts"], "xts"),
            (["sm2", "keygen", "--pub", "k", "--priv", "k"], "the same file"),
            (["rsa", "keygen", "--pub", "k", "--priv", "k"], "the same file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(USAGE, message, *args)

    def test_version(self):
        text = self.vemo("--version").stdout.decode()
        self.assertEqual(self.vemo("-V").stdout.decode(), text)
        self.assertRegex(text, r"^vemo \d+\.\d+\.\d+ \(vemo_encrypt library \d+\.\d+\.\d+\)\n"
                               r"OpenSSL: OpenSSL \d+\.\d+\.\d+.* \(built with OpenSSL \d+\.\d+\.\d+.*\)\n"
                               r"container key: ")

    def test_missing_input_file(self):
        self.fails(INPUT, r"cannot open 'absent\.bin': No such file", "base64", "encode", "--in", "absent.bin",
                   "--out", "x.txt", out="x.txt")

    def test_output_not_writable(self):
        self.write("in.bin", b"data")
        self.fails(INPUT, r"cannot write 'no/such/folder/out\.txt'", "base64", "encode", "--in", "in.bin",
                   "--out", "no/such/folder/out.txt")
        if os.path.exists("/dev/full"):
            self.fails(INPUT, r"cannot write '/dev/full'", "base64", "encode", "--in", "in.bin", "--out", "/dev/full")
            with open("/dev/full", "wb") as full:
                proc = subprocess.run([VEMO, "base64", "encode", "--in", "in.bin"], stdout=full,
                                      stderr=subprocess.PIPE, cwd=self.dir)
            self.assertEqual(proc.returncode, INPUT)
            self.assertIn(b"cannot write standard output", proc.stderr)

    def test_failure_keeps_existing_output(self):
        self.write("bad.txt", "not base64 !")
        self.write("out.bin", "previous content")
        self.fails(INPUT, "not Base64", "base64", "decode", "--in", "bad.txt", "--out", "out.bin")
        self.assertEqual(self.read("out.bin"), b"previous content")

    def test_output_replaces_input_in_place(self):
        if WINDOWS:
            self.skipTest("replacing a file the tool holds open for reading is refused under wine")
        self.write("data", b"\x00\x01binary\xff")
        self.vemo("base64", "encode", "--in", "data", "--out", "data")
        self.assertEqual(self.read("data"), b"AAFiaW5hcnn/\n")

    def test_output_through_a_symlink_keeps_the_link(self):
        if WINDOWS:
            self.skipTest("a symbolic link made here is no Windows link for vemo.exe")
        self.write("target.txt", "old")
        os.symlink("target.txt", self.path("link.txt"))
        self.vemo("base64", "encode", "--out", "link.txt", stdin=b"foo")
        self.assertTrue(os.path.islink(self.path("link.txt")))
        self.assertEqual(self.read("target.txt"), b"Zm9v\n")

    def test_calls_only_library_exports(self):
        if WINDOWS:
            # The PE import table: each "DLL Name:" line, then one line per
            # imported function (address, hint, name).
            table = subprocess.run(["objdump", "-p", os.environ["VEMO_EXE"]], capture_output=True,
                                   check=True).stdout.decode()
            imports = {}
            for block in table.split("DLL Name: ")[1:]:
                lines = block.splitlines()
                imports[lines[0].strip()] = {m.group(1) for m in
                                             (re.match(r"^\t[0-9a-f]+\t\s*\d+\s+([A-Za-z_]\w*)$", line) for line in lines[1:])
                                             if m}
            self.assertIn("Base64_encode", imports.get("vemo_encrypt.dll", set()))
            libcrypto = set().union(*(names for dll, names in imports.items() if dll.startswith("libcrypto")))
            self.assertLessEqual(libcrypto, {"OpenSSL_version", "OPENSSL_cleanse"}, "vemo calls libcrypto directly")
            return
        nm = shutil.which("nm")
        if not nm:
            self.skipTest("nm not installed")
        undefined = subprocess.run([nm, "-D", "--undefined-only", VEMO], capture_output=True, check=True).stdout
        self.assertIn(b"Base64_encode", undefined)
        # From libcrypto itself only the version text and the wiping of
        # memory (by the curve code that derives SM2 public keys).
        libcrypto = set(re.findall(rb"(\w+)@OPENSSL", undefined))
        self.assertLessEqual(libcrypto, {b"OpenSSL_version", b"OPENSSL_cleanse"}, "vemo calls libcrypto directly")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Files(VemoCase):
    """How outputs replace files, and what an interruption leaves behind."""

    def test_keygen_refuses_existing_files_unless_forced(self):
        keys = tempfile.mkdtemp(prefix="vemo-files-")
        self.addCleanup(shutil.rmtree, keys)
        subprocess.run([VEMO, "rsa", "keygen", "--priv", "r.key", "--pub", "r.pub"], cwd=keys, check=True)
        cases = [
            ("sm2", ["sm2", "keygen", "--pub", "k.pub", "--priv", "k.key"], ["k.key", "k.pub"]),
            ("rsa", ["rsa", "keygen", "--bits", "1024", "--pub", "k.pub", "--priv", "k.key"], ["k.key", "k.pub"]),
            ("container", ["container", "create", "--priv", os.path.join(keys, "r.key"), "--pub",
                           os.path.join(keys, "r.pub"), "--out", "k.key"], ["k.key"]),
        ]
        for name, args, targets in cases:
            for existing in targets:
                with self.subTest(command=name, existing=existing):
                    for t in targets:
                        if os.path.exists(self.path(t)):
                            os.remove(self.path(t))
                    self.write(existing, "old key")
                    self.fails(INPUT, f"'{existing}' exists; give --force", *args)
                    self.assertEqual(self.read(existing), b"old key")
                    self.vemo(*args, "--force")
                    self.assertNotEqual(self.read(existing), b"old key")
                    self.assertOwnerOnly(self.path("k.key"))

    def test_replacing_keeps_the_mode_and_new_files_follow_the_umask(self):
        if WINDOWS:
            self.skipTest("Windows files have no POSIX permission bits or umask")
        for before in [0o600, 0o640, 0o604]:
            with self.subTest(mode=oct(before)):
                self.write("out.txt", "old")
                os.chmod(self.path("out.txt"), before)
                self.vemo("base64", "encode", "--out", "out.txt", stdin=b"new")
                self.assertEqual((self.read("out.txt"), mode(self.path("out.txt"))), (b"bmV3\n", before))
        old = os.umask(0o027)
        try:
            self.vemo("base64", "encode", "--out", "new.txt", stdin=b"x")
            self.vemo("rand", "4", "--out", "new.key")
        finally:
            os.umask(old)
        self.assertEqual(mode(self.path("new.txt")), 0o640)
        self.assertEqual(mode(self.path("new.key")), 0o600)
        # A secret replacing a readable file does not inherit its readers.
        os.chmod(self.path("new.key"), 0o644)
        self.vemo("rand", "4", "--out", "new.key")
        self.assertEqual(mode(self.path("new.key")), 0o600)

    def test_replacing_keeps_owner_and_group(self):
        if WINDOWS:
            self.skipTest("Windows files have no POSIX owner and group")
        if os.geteuid() != 0:
            self.skipTest("needs root to give a file to another user")
        self.write("theirs.txt", "old")
        os.chown(self.path("theirs.txt"), 65534, 65534)
        os.chmod(self.path("theirs.txt"), 0o640)
        self.vemo("base64", "encode", "--out", "theirs.txt", stdin=b"new")
        st = os.stat(self.path("theirs.txt"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))
        self.assertEqual(self.read("theirs.txt"), b"bmV3\n")

    def test_hard_linked_target_is_refused(self):
        if WINDOWS:
            self.skipTest("the tool reads no hard-link count on Windows")
        self.write("a.txt", "shared")
        os.link(self.path("a.txt"), self.path("b.txt"))
        self.fails(INPUT, r"'a.txt' has 1 other hard link", "base64", "encode", "--out", "a.txt", stdin=b"x")
        self.assertEqual((self.read("a.txt"), os.stat(self.path("a.txt")).st_nlink), (b"shared", 2))

    def test_unprivileged_user_cannot_replace_a_read_only_file(self):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to run as another user")
        os.chmod(self.dir, 0o777)
        self.write("ro.txt", "keep me")
        os.chown(self.path("ro.txt"), 65534, 65534)
        os.chmod(self.path("ro.txt"), 0o444)
        as_nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        probe = subprocess.run([*as_nobody, VEMO, "--help"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"the user 65534 cannot run {VEMO}: {probe.stderr.decode().strip()}")
        for args in [["base64", "encode"], ["sm4", "encrypt", "--mode", "ecb", "--key", "00" * 16]]:
            with self.subTest(args=args):
                proc = subprocess.run([*as_nobody, VEMO, *args, "--out", "ro.txt"], input=b"data",
                                      capture_output=True, cwd=self.dir)
                self.assertEqual(proc.returncode, INPUT, proc.stderr)
                self.assertIn(b"cannot write 'ro.txt': Permission denied", proc.stderr)
                self.assertEqual(self.read("ro.txt"), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir)), ["ro.txt"])
        # A writable file in a folder that takes no new file.
        os.mkdir(self.path("ro"))
        self.write("ro/w.txt", "keep me too")
        os.chmod(self.path("ro/w.txt"), 0o666)
        os.chmod(self.path("ro"), 0o555)
        self.addCleanup(os.chmod, self.path("ro"), 0o755)
        proc = subprocess.run([*as_nobody, VEMO, "base64", "encode", "--out", "ro/w.txt"], input=b"data",
                              capture_output=True, cwd=self.dir)
        self.assertEqual(proc.returncode, INPUT, proc.stderr)
        self.assertIn(b"its folder takes no new file", proc.stderr)
        self.assertEqual(self.read("ro/w.txt"), b"keep me too")

    def test_two_inputs_on_standard_input(self):
        self.write("p.bin", "x")
        cases = [
            ["aes", "encrypt", "--mode", "ecb", "--key-file", "-"],
            ["sm4", "encrypt", "--mode", "ecb", "--key-file", "-"],
            ["sm2", "verify", "--pub", "-", "--sig", "p.bin"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.fails(USAGE, "standard input is given for two inputs", *args, stdin="00" * 32)

    def test_inputs_too_large_are_refused_before_reading(self):
        # Sparse files: the sizes cost no disk, and the message with the size
        # is given only by the check made before reading.
        cases = [
            ("aes", ["aes", "encrypt", "--mode", "ecb", "--key", "00" * 32], 2**31, 2147483616),
            ("des", ["des", "decrypt", "--mode", "ecb", "--key", "00" * 8], 2**31, 2147483632),
            ("sm2", ["sm2", "encrypt", "--pub", "k.pub"], 2**30 + 1, 2**30),
            ("sm3", ["sm3"], 2**32, 2**32 - 1),
        ]
        self.vemo("sm2", "keygen", "--pub", "k.pub", "--priv", "k.key")
        for name, args, size, limit in cases:
            with self.subTest(command=name):
                with open(self.path("big.bin"), "wb") as f:
                    f.truncate(size)
                files = ["big.bin"] if name == "sm3" else ["--in", "big.bin", "--out", "out.bin"]
                self.fails(INPUT, rf"'big.bin' is too large \({size} bytes; at most {limit} bytes here\)", *args,
                           *files, out="out.bin")
                os.remove(self.path("big.bin"))

    def test_file_size_limit_is_a_write_error(self):
        if WINDOWS:
            self.skipTest("file-size limits (RLIMIT_FSIZE) are POSIX")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        proc = subprocess.run([VEMO, "base64", "encode", "--out", "big.txt"], input=os.urandom(100000),
                              capture_output=True, cwd=self.dir, preexec_fn=limit)
        self.assertEqual(proc.returncode, INPUT, proc.stderr)
        self.assertIn(b"cannot write", proc.stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def wait_for_temp_file(self, proc):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            temps = [n for n in os.listdir(self.dir) if ".vemo-" in n]
            if temps:
                return temps[0]
            self.assertIsNone(proc.poll(), "vemo ended before it opened its output")
            time.sleep(0.01)
        self.fail("no temporary file appeared")

    def test_a_signal_mid_write_leaves_nothing(self):
        """The command is held half-way by a standard input that stays open."""
        if WINDOWS:
            self.skipTest("Windows programs get no POSIX signals")
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE]:
            for command in [["hex", "dump"], ["base64", "encode"],
                            ["sm4", "decrypt", "--mode", "ecb", "--key", "00" * 16]]:
                with self.subTest(signal=sig.name, command=command):
                    proc = subprocess.Popen([VEMO, *command, "--out", "out.txt"], stdin=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=self.dir)
                    proc.stdin.write(os.urandom(300000))
                    proc.stdin.flush()
                    temp = self.wait_for_temp_file(proc)
                    self.assertEqual(mode(self.path(temp)), 0o600)
                    proc.send_signal(sig)
                    proc.wait(timeout=30)
                    proc.stdin.close()
                    proc.stderr.close()
                    self.assertEqual(proc.returncode, -sig, "did not end of the signal")
                    self.assertEqual(os.listdir(self.dir), [], "files left behind")


def help_options(help_text):
    """Option spellings listed under "Options:" in a help text."""
    if "Options:" not in help_text:
        return set()
    names = set()
    for line in help_text.split("Options:", 1)[1].splitlines()[1:]:
        m = re.match(r"^  (-[^ ]+)", line)
        if m:
            names.update(m.group(1).split(","))
        elif line and not line.startswith(" "):
            break
    return names


class Docs(VemoCase):
    """The manual page and the completion script against the help of every command."""

    def command_paths(self):
        paths, pending = {}, [[]]
        while pending:
            path = pending.pop()
            text = self.vemo(*path, "--help").stdout.decode()
            subs = subcommands(text)
            paths[" ".join(path)] = (subs, help_options(text))
            pending.extend(path + [name] for name in subs)
        return paths

    def built(self, name):
        docs = os.environ.get("VEMO_DOCS_DIR")
        if not docs or not os.path.exists(os.path.join(docs, name)):
            self.skipTest("VEMO_DOCS_DIR does not hold the generated files (run through CTest after a build)")
        with open(os.path.join(docs, name), "rb") as f:
            return f.read()

    def test_built_files_are_what_the_program_writes(self):
        self.assertEqual(self.built("vemo.1"), self.vemo("generate-docs", "man").stdout)
        self.assertEqual(self.built("vemo.bash"), self.vemo("generate-docs", "bash").stdout)

    def test_manual_page_documents_every_command_and_option(self):
        page = self.vemo("generate-docs", "man").stdout.decode()
        self.assertTrue(page.startswith(".TH VEMO 1 "))
        sections = re.split(r"^\.SS ", page, flags=re.M)
        by_path = {re.match(r'"vemo ([^"]*)"', sec).group(1): sec for sec in sections[1:]}
        for path, (subs, options) in self.command_paths().items():
            with self.subTest(path=path):
                if path:
                    self.assertIn(path, by_path)
                section = by_path[path] if path else sections[0]
                for opt in options - {"-h", "--help"}:
                    self.assertIn(opt.replace("-", "\\-"), section, f"{opt} of '{path}'")

    def complete(self, line):
        words = line.split(" ")
        script = self.vemo("generate-docs", "bash").stdout.decode()
        program = script + "\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\n_vemo\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" % (
            " ".join("'%s'" % w for w in words), len(words) - 1)
        proc = subprocess.run(["bash", "-c", program], capture_output=True, cwd=self.dir, check=True)
        return sorted(w for w in proc.stdout.decode().splitlines() if w)

    def test_completion_offers_commands_options_and_values(self):
        if not shutil.which("bash"):
            self.skipTest("bash not installed")
        self.write("data.bin", "x")
        self.write("data.txt", "x")
        cases = [
            ("vemo s", ["sm2", "sm3", "sm4"]),
            ("vemo sm2 key ", ["export", "import"]),
            ("vemo sm4 encrypt --mo", ["--mode"]),
            ("vemo sm4 encrypt --mode ", ["cbc", "ecb"]),
            ("vemo sm2 key export --format ", ["der", "hex", "pem"]),
            ("vemo aes encrypt --in data.", ["data.bin", "data.txt"]),
            ("vemo sm3 data.t", ["data.txt"]),
            ("vemo aes encrypt --key ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)
        for path, (subs, options) in self.command_paths().items():
            with self.subTest(path=path):
                prefix = "vemo " + (path + " " if path else "")
                if subs:
                    self.assertEqual(self.complete(prefix), sorted(subs))
                self.assertEqual(self.complete(prefix + "-"), sorted(options))


class Base64(VemoCase):
    RFC4648 = [(b"", b""), (b"f", b"Zg=="), (b"fo", b"Zm8="), (b"foo", b"Zm9v"), (b"foob", b"Zm9vYg=="),
               (b"fooba", b"Zm9vYmE="), (b"foobar", b"Zm9vYmFy")]

    def test_rfc4648_vectors_through_standard_streams(self):
        for data, text in self.RFC4648:
            with self.subTest(data=data):
                self.assertEqual(self.vemo("base64", "encode", stdin=data).stdout, text + b"\n")
                self.assertEqual(self.vemo("base64", "decode", stdin=text + b"\n").stdout, data)

    def test_binary_round_trip_through_files(self):
        data = bytes(range(256)) * 3 + b"\x00"
        self.write("data.bin", data)
        self.vemo("base64", "encode", "--in", "data.bin", "--out", "data.b64")
        self.assertEqual(self.read("data.b64").count(b"\n"), 1)
        self.vemo("base64", "decode", "--in", "data.b64", "--out", "back.bin")
        self.assertEqual(self.read("back.bin"), data)

    def test_line_broken_text_decodes(self):
        self.assertEqual(self.vemo("base64", "decode", stdin=b"Zm9v\nYmFy\r\n").stdout, b"foobar")

    def test_damaged_text_is_refused(self):
        for text in [b"Zm9v!", b"Zm9vY", b"Zm=9v", b"Zm9vYg=", b"===="]:
            with self.subTest(text=text):
                self.fails(INPUT, "Base64", "base64", "decode", "--out", "out.bin", stdin=text, out="out.bin")


class Digest(VemoCase):
    # GB/T 32905-2016, examples 1 and 2.
    SM3_ABC = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"
    SM3_ABCD16 = "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"

    def test_sm3_lines_for_files_and_standard_input(self):
        self.write("abc.txt", "abc")
        self.write("abcd.txt", "abcd" * 16)
        out = self.vemo("sm3", "abc.txt", "-", "abcd.txt", stdin=b"abc").stdout.decode()
        self.assertEqual(out, f"{self.SM3_ABC}  abc.txt\n{self.SM3_ABC}  -\n{self.SM3_ABCD16}  abcd.txt\n")
        self.assertEqual(self.vemo("sm3", stdin=b"abc").stdout.decode(), f"{self.SM3_ABC}  -\n")

    def test_sm3_reports_each_bad_file_and_goes_on(self):
        self.write("abc.txt", "abc")
        self.write("empty", b"")
        proc = subprocess.run([VEMO, "sm3", "missing", "abc.txt", "empty"], capture_output=True, cwd=self.dir)
        self.assertEqual(proc.returncode, INPUT)
        self.assertEqual(proc.stdout.decode(), f"{self.SM3_ABC}  abc.txt\n")
        errors = proc.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("cannot open 'missing'", errors[0])
        self.assertIn("empty input", errors[1])

    ODD_NAMES = ["plain.txt", "new\nline", "back\\slash", "cr\rname", "sp ace"]

    def make_files(self):
        for i, name in enumerate(self.ODD_NAMES):
            self.write(name, f"content {i}")

    def test_lines_and_escaping_as_sha256sum_writes_them(self):
        if WINDOWS:
            self.skipTest("Windows file names hold no line breaks, and a backslash separates folders")
        self.make_files()
        sha256sum = shutil.which("sha256sum")
        if not sha256sum:
            self.skipTest("sha256sum not installed")
        for command, size in [("sm3", 64), ("md5", 32)]:
            with self.subTest(command=command):
                ours = self.vemo(command, *self.ODD_NAMES).stdout
                ref = subprocess.run([sha256sum, *self.ODD_NAMES], capture_output=True, cwd=self.dir,
                                     check=True).stdout
                # Everything but the digests themselves is sha256sum's.
                self.assertEqual(re.sub(rb"[0-9a-f]{%d}" % size, b"H", ours), re.sub(rb"[0-9a-f]{64}", b"H", ref))
                self.assertIn(b"\\H  new\\nline\n", re.sub(rb"[0-9a-f]{%d}" % size, b"H", ours))

    def test_check_against_files_the_tool_listed(self):
        if WINDOWS:
            self.skipTest("Windows file names hold no line breaks, and a backslash separates folders")
        self.make_files()
        for command in ["sm3", "md5"]:
            with self.subTest(command=command):
                self.write("sums", self.vemo(command, *self.ODD_NAMES).stdout)
                ok = self.vemo(command, "--check", "sums")
                self.assertEqual(ok.stdout.decode().splitlines(),
                                 ["plain.txt: OK", "\\new\\nline: OK", "back\\slash: OK", "\\cr\\rname: OK",
                                  "sp ace: OK"])
                self.assertEqual(self.vemo(command, "-c", "--quiet", stdin=self.read("sums")).stdout, b"")

                self.write("plain.txt", "changed")
                lines = self.read("sums").splitlines(keepends=True)
                lines.insert(1, b"this line is damaged\n")
                self.write("damaged", b"".join(lines))
                os.rename(self.path("sp ace"), self.path("gone"))
                proc = self.vemo(command, "-c", "damaged", code=NOT_VERIFIED, one_line=False)
                out = proc.stdout.decode().splitlines()
                self.assertEqual((out[0], out[-1]), ("plain.txt: FAILED", "sp ace: FAILED open or read"))
                self.assertEqual(out[1:-1], ["\\new\\nline: OK", "back\\slash: OK", "\\cr\\rname: OK"])
                err = proc.stderr.decode()
                for warning in ["1 line is improperly formatted", "1 listed file could not be read",
                                "1 computed checksum did NOT match", "cannot open 'sp ace'"]:
                    self.assertIn(warning, err)
                status = self.vemo(command, "-c", "--status", "damaged", code=NOT_VERIFIED, one_line=False)
                self.assertEqual((status.stdout, status.stderr), (b"", b""))
                self.write("junk", "no checksums here\n")
                self.assertIn(b"no properly formatted checksum lines found",
                              self.vemo(command, "-c", "junk", code=NOT_VERIFIED).stderr)
                os.rename(self.path("gone"), self.path("sp ace"))
                self.write("plain.txt", "content 0")

    def test_check_reads_what_sha256sum_style_tools_write(self):
        # A "*" (binary) marker and upper-case digits are accepted too.
        self.write("abc.txt", "abc")
        self.write("sums", f"{self.SM3_ABC.upper()} *abc.txt\n")
        self.assertEqual(self.vemo("sm3", "-c", "sums").stdout, b"abc.txt: OK\n")

    def test_progress_line_on_a_terminal(self):
        if WINDOWS:
            self.skipTest("wine's console rewrites what a program writes to a terminal")
        import pty
        self.write("abc.txt", "abc" * 1000)
        controller, terminal = pty.openpty()
        env = dict(os.environ, VEMO_PROGRESS_AFTER_MS="0")
        proc = subprocess.run([VEMO, "sm3", "abc.txt"], stderr=terminal, stdout=subprocess.PIPE, cwd=self.dir,
                              env=env)
        os.close(terminal)
        shown = b""
        while True:  # until the terminal's other side is closed and drained
            try:
                piece = os.read(controller, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece
        os.close(controller)
        self.assertEqual(proc.returncode, OK)
        self.assertRegex(shown, rb"^\rvemo sm3 'abc.txt' \(3000 bytes\): working, 0s.*\r\x1b\[K$")
        # Not on a pipe.
        piped = subprocess.run([VEMO, "sm3", "abc.txt"], capture_output=True, cwd=self.dir, env=env)
        self.assertEqual(piped.stderr, b"")


class Sm4(VemoCase):
    # GB/T 32907-2016, example 1: the key is also the plaintext.
    KEY = "0123456789abcdeffedcba9876543210"
    BLOCK = "681edf34d206965e86b3e94f536e4246"
    IV = "000102030405060708090a0b0c0d0e0f"

    def sm4(self, *args, stdin=b"", code=OK):
        return self.vemo("sm4", *args, stdin=stdin, code=code).stdout

    def test_published_block_in_ecb(self):
        out = self.sm4("encrypt", "--mode", "ecb", "--key", self.KEY, "--hex", stdin=bytes.fromhex(self.KEY))
        self.assertEqual(out.decode().strip()[:32], self.BLOCK)
        self.assertEqual(len(out.decode().strip()), 64)  # a whole block of padding follows

    def test_cbc_chains_blocks(self):
        # C1 = E(P1 ^ IV) and C2 = E(P2 ^ C1): each checked with the one-block
        # ECB result of the same tool, whose first block is the published one.
        p = os.urandom(32)
        c = self.sm4("encrypt", "--key", self.KEY, "--iv", self.IV, stdin=p)
        self.assertEqual(len(c), 48)
        xor = lambda a, b: bytes(x ^ y for x, y in zip(a, b))
        ecb = lambda block: self.sm4("encrypt", "--mode", "ecb", "--key", self.KEY, stdin=block)[:16]
        self.assertEqual(c[:16], ecb(xor(p[:16], bytes.fromhex(self.IV))))
        self.assertEqual(c[16:32], ecb(xor(p[16:32], c[:16])))
        self.assertEqual(c[32:], ecb(xor(b"\x10" * 16, c[16:32])))

    def test_same_bytes_as_openssl(self):
        openssl = shutil.which("openssl")
        if not openssl:
            self.skipTest("openssl command not installed")
        data = self.write("data.bin", os.urandom(77))
        for mode, extra in [("cbc", ["-iv", self.IV]), ("ecb", [])]:
            ours = self.sm4("encrypt", "--mode", mode, "--key", self.KEY, *(["--iv", self.IV] if extra else []),
                            "--in", data)
            ref = subprocess.run([openssl, "enc", f"-sm4-{mode}", "-K", self.KEY, *extra, "-in", data],
                                 capture_output=True)
            if ref.returncode != 0:
                self.skipTest("this openssl has no SM4")
            self.assertEqual(ours, ref.stdout, mode)

    def test_round_trips(self):
        self.write("key.hex", self.KEY + "\n")
        for n in [0, 1, 15, 16, 17, 33]:
            data = os.urandom(n)
            for mode in ["ecb", "cbc"]:
                iv = ["--iv", self.IV] if mode == "cbc" else []
                with self.subTest(n=n, mode=mode, via="files, binary"):
                    self.write("p.bin", data)
                    self.sm4("encrypt", "--mode", mode, "--key-file", "key.hex", *iv, "--in", "p.bin",
                             "--out", "c.bin")
                    self.assertEqual(len(self.read("c.bin")), (n // 16 + 1) * 16)
                    self.sm4("decrypt", "--mode", mode, "--key", self.KEY, *iv, "--in", "c.bin", "--out", "d.bin")
                    self.assertEqual(self.read("d.bin"), data)
                for form in ["--hex", "--base64"]:
                    with self.subTest(n=n, mode=mode, via="streams, " + form):
                        text = self.sm4("encrypt", "--mode", mode, "--key", self.KEY, *iv, form, stdin=data)
                        self.assertTrue(text.endswith(b"\n"))
                        self.assertEqual(self.sm4("decrypt", "--mode", mode, "--key", self.KEY, *iv, form,
                                                  stdin=text), data)

    def test_errors(self):
        good = self.sm4("encrypt", "--key", self.KEY, "--iv", self.IV, stdin=b"secret message")
        self.write("c.bin", good)
        self.write("short.bin", good[:-1])
        wrong_key = "f" + self.KEY[1:]
        cases = [
            (INPUT, r"--key: 15 bytes given, 16 needed", ["encrypt", "--key", self.KEY[:30], "--iv", self.IV]),
            (INPUT, r"--key: not hexadecimal", ["encrypt", "--key", "x" * 32, "--iv", self.IV]),
            (INPUT, r"--iv: 17 bytes given", ["encrypt", "--key", self.KEY, "--iv", self.IV + "00"]),
            (INPUT, r"cannot open 'none.hex'", ["encrypt", "--key-file", "none.hex", "--iv", self.IV]),
            (USAGE, r"--mode cbc needs --iv", ["encrypt", "--key", self.KEY]),
            (USAGE, r"--mode ecb takes no IV", ["encrypt", "--mode", "ecb", "--key", self.KEY, "--iv", self.IV]),
            (INPUT, r"ciphertext of 15 bytes", ["decrypt", "--key", self.KEY, "--iv", self.IV, "--in", "short.bin"]),
            (INPUT, r"wrong key or damaged data", ["decrypt", "--key", wrong_key, "--iv", self.IV, "--in", "c.bin"]),
            (INPUT, r"not hexadecimal", ["decrypt", "--key", self.KEY, "--iv", self.IV, "--hex", "--in", "c.bin"]),
        ]
        for code, message, args in cases:
            with self.subTest(args=args):
                self.fails(code, message, "sm4", *args, "--out", "out.bin", stdin=b"plaintext", out="out.bin")


class Sm2(VemoCase):
    def keygen(self, name):
        self.vemo("sm2", "keygen", "--pub", name + ".pub", "--priv", name + ".key")
        return name + ".pub", name + ".key"

    def test_keygen_writes_key_text(self):
        pub, key = self.keygen("a")
        pub_text, key_text = self.read(pub).decode(), self.read(key).decode()
        self.assertRegex(pub_text, r"^B[A-Za-z0-9+/]{86}=\n$")
        self.assertRegex(key_text, r"^[A-Za-z0-9+/]{43}=\n$")
        self.assertOwnerOnly(self.path(key))
        self.assertNotEqual(self.read(self.keygen("b")[1]), self.read(key))

    def test_encrypt_decrypt_round_trips(self):
        pub, key = self.keygen("a")
        for n in [1, 32, 33, 1000]:
            data = os.urandom(n)
            with self.subTest(n=n, via="files"):
                self.write("m.bin", data)
                self.vemo("sm2", "encrypt", "--pub", pub, "--in", "m.bin", "--out", "c.bin")
                c = self.read("c.bin")
                self.assertEqual((len(c), c[0]), (n + 97, 4))
                self.vemo("sm2", "decrypt", "--priv", key, "--in", "c.bin", "--out", "d.bin")
                self.assertEqual(self.read("d.bin"), data)
            with self.subTest(n=n, via="streams, base64"):
                text = self.vemo("sm2", "encrypt", "--pub", pub, "--base64", stdin=data).stdout
                self.assertEqual(self.vemo("sm2", "decrypt", "--priv", key, "--base64", stdin=text).stdout, data)

    def test_sign_verify(self):
        pub, key = self.keygen("a")
        other_pub, _ = self.keygen("b")
        self.write("m.txt", "pay 100 to Bob")
        self.write("m2.txt", "pay 900 to Bob")
        self.vemo("sm2", "sign", "--priv", key, "--pub", pub, "--in", "m.txt", "--out", "sig.bin")
        self.assertEqual(len(self.read("sig.bin")), 64)
        ok = self.vemo("sm2", "verify", "--pub", pub, "--sig", "sig.bin", "--in", "m.txt")
        self.assertEqual(ok.stdout, b"signature OK\n")
        self.fails(NOT_VERIFIED, "does not verify", "sm2", "verify", "--pub", pub, "--sig", "sig.bin", "--in", "m2.txt")
        self.fails(NOT_VERIFIED, "does not verify", "sm2", "verify", "--pub", other_pub, "--sig", "sig.bin",
                   "--in", "m.txt")
        hex_sig = self.vemo("sm2", "sign", "--priv", key, "--pub", pub, "--hex", stdin=b"pay 100 to Bob").stdout
        self.write("sig.hex", hex_sig)
        self.vemo("sm2", "verify", "--pub", pub, "--sig", "sig.hex", "--hex", stdin=b"pay 100 to Bob")

    def test_errors(self):
        pub, key = self.keygen("a")
        other_pub, other_key = self.keygen("b")
        c = self.vemo("sm2", "encrypt", "--pub", pub, stdin=b"secret").stdout
        self.write("c.bin", c)
        self.write("short.bin", c[:96])
        self.write("bare.bin", c[:65] + c[-32:])
        self.write("sig63.bin", b"\x01" * 63)
        self.write("m.txt", "message")
        cases = [
            (INPUT, r"holds no SM2 public key", ["encrypt", "--pub", key, "--in", "m.txt"]),
            (INPUT, r"holds no SM2 private key", ["decrypt", "--priv", pub, "--in", "c.bin"]),
            (INPUT, r"'m.txt' holds no SM2 public key", ["encrypt", "--pub", "m.txt", "--in", "m.txt"]),
            (INPUT, r"cannot open 'none.pub'", ["encrypt", "--pub", "none.pub", "--in", "m.txt"]),
            (INPUT, r"empty message", ["encrypt", "--pub", pub]),
            (INPUT, r"ciphertext too short \(96 bytes", ["decrypt", "--priv", key, "--in", "short.bin"]),
            (INPUT, r"holds no message", ["decrypt", "--priv", key, "--in", "bare.bin"]),
            (INPUT, r"wrong key or damaged data", ["decrypt", "--priv", other_key, "--in", "c.bin"]),
            (INPUT, r"is not the public key of", ["sign", "--priv", key, "--pub", other_pub, "--in", "m.txt"]),
            (INPUT, r"63 bytes; an SM2 signature is 64", ["verify", "--pub", pub, "--sig", "sig63.bin", "--in", "m.txt"]),
            (USAGE, r"--pub is required", ["encrypt", "--in", "m.txt"]),
            (USAGE, r"--sig is required", ["verify", "--pub", pub, "--in", "m.txt"]),
        ]
        for code, message, args in cases:
            with self.subTest(args=args):
                out = [] if args[0] == "verify" else ["--out", "out.bin"]
                self.fails(code, message, "sm2", *args, *out, out="out.bin")
        damaged = bytearray(c)
        damaged[70] ^= 1
        self.write("damaged.bin", bytes(damaged))
        self.fails(INPUT, "wrong key or damaged data", "sm2", "decrypt", "--priv", key, "--in", "damaged.bin",
                   "--out", "out.bin", out="out.bin")

    def test_keygen_into_unwritable_folder_leaves_nothing(self):
        self.fails(INPUT, "cannot write 'no/a.key'", "sm2", "keygen", "--pub", "a.pub", "--priv", "no/a.key")
        self.assertFalse(os.path.exists(self.path("a.pub")))



def openssl_with_sm2():
    """The openssl command, if it has the SM2 curve; else None."""
    openssl = shutil.which("openssl")
    if openssl and subprocess.run([openssl, "ecparam", "-name", "SM2"], capture_output=True).returncode == 0:
        return openssl
    return None


class Sm2Keys(VemoCase):
    """SM2 keys between the library's key text and the standard encodings."""

    def setUp(self):
        super().setUp()
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")

    def test_export_import_round_trips(self):
        for name in ["a.pub", "a.key"]:
            for fmt in ["pem", "der", "hex", "PEM"]:
                with self.subTest(key=name, format=fmt):
                    self.vemo("sm2", "key", "export", "--in", name, "--format", fmt, "--out", "x", "--force")
                    exported = self.read("x")
                    if fmt.lower() == "pem":
                        label = b"PRIVATE KEY" if name == "a.key" else b"PUBLIC KEY"
                        self.assertTrue(exported.startswith(b"-----BEGIN " + label + b"-----\n"), exported)
                    if fmt == "der":
                        self.assertEqual(len(exported), 138 if name == "a.key" else 91)
                    self.assertEqual(self.vemo("sm2", "key", "import", "--in", "x").stdout, self.read(name))
                    if name == "a.key":
                        self.assertOwnerOnly(self.path("x"))
                    os.remove(self.path("x"))
        # Raw hex of the point without its 04, as some tools print it.
        point = bytes.fromhex(self.vemo("sm2", "key", "export", "--in", "a.pub", "--format", "hex").stdout.decode())
        self.assertEqual(self.vemo("sm2", "key", "import", stdin=point[1:].hex()).stdout, self.read("a.pub"))

    def test_key_text_that_begins_like_der(self):
        # Key text whose first character is "0", the byte that opens DER too.
        d = bytes([0xD0]) + bytes(range(1, 32))
        self.write("z.hex", d.hex())
        text = self.vemo("sm2", "key", "import", "--in", "z.hex").stdout
        self.assertTrue(text.startswith(b"0"), text)
        self.write("z.key", text)
        self.assertEqual(self.vemo("sm2", "pub", "--priv", "z.key").stdout,
                         self.vemo("sm2", "pub", "--priv", "z.hex").stdout)

    def test_pub_derives_the_public_key_and_sign_needs_no_pub(self):
        self.assertEqual(self.vemo("sm2", "pub", "--priv", "a.key").stdout, self.read("a.pub"))
        self.write("m.txt", "message")
        self.vemo("sm2", "sign", "--priv", "a.key", "--in", "m.txt", "--out", "sig.bin")
        self.vemo("sm2", "verify", "--pub", "a.pub", "--sig", "sig.bin", "--in", "m.txt")

    def test_openssl_reads_what_export_writes(self):
        openssl = openssl_with_sm2()
        if not openssl:
            self.skipTest("no openssl command with the SM2 curve")
        self.vemo("sm2", "key", "export", "--in", "a.pub", "--out", "pub.pem")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--out", "priv.pem")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--format", "der", "--out", "priv.der")
        run = lambda *args: subprocess.run([openssl, *args], capture_output=True, check=True, cwd=self.dir).stdout
        self.assertEqual(run("pkey", "-pubin", "-in", "pub.pem", "-pubout"), self.read("pub.pem"))
        # OpenSSL derives the same public key from the exported private key.
        self.assertEqual(run("pkey", "-in", "priv.pem", "-pubout"), self.read("pub.pem"))
        self.assertEqual(run("pkey", "-inform", "DER", "-in", "priv.der", "-pubout"), self.read("pub.pem"))
        text = run("pkey", "-in", "priv.pem", "-noout", "-text").decode()
        self.assertIn("ASN1 OID: SM2", text)

    def test_import_reads_keys_openssl_made(self):
        openssl = openssl_with_sm2()
        if not openssl:
            self.skipTest("no openssl command with the SM2 curve")
        run = lambda *args: subprocess.run([openssl, *args], capture_output=True, check=True, cwd=self.dir).stdout
        run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", "o.pem")
        self.write("o.pub.pem", run("pkey", "-in", "o.pem", "-pubout"))
        self.write("o.der", run("pkey", "-in", "o.pem", "-outform", "DER"))
        self.write("o.sec1", run("ec", "-in", "o.pem"))
        key = self.vemo("sm2", "key", "import", "--in", "o.pem", "--out", "o.key").stdout
        for form in ["o.der", "o.sec1"]:
            with self.subTest(form=form):
                self.assertEqual(self.vemo("sm2", "key", "import", "--in", form).stdout, self.read("o.key"))
        self.vemo("sm2", "key", "import", "--in", "o.pub.pem", "--out", "o.pub")
        self.assertEqual(self.vemo("sm2", "pub", "--priv", "o.key").stdout, self.read("o.pub"))
        self.write("m.txt", "message")
        sig = self.vemo("sm2", "sign", "--priv", "o.key", "--in", "m.txt").stdout
        self.write("sig.bin", sig)
        self.vemo("sm2", "verify", "--pub", "o.pub", "--sig", "sig.bin", "--in", "m.txt")

    def test_import_refuses(self):
        n_minus_1 = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54122"
        self.write("zero.hex", "00" * 32)
        self.write("big.hex", n_minus_1)
        self.write("offcurve.hex", "04" + "11" * 64)
        self.write("short.hex", "11" * 20)
        self.write("junk.txt", "not a key at all")
        self.write("enc.pem", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n")
        cases = [
            ("zero.hex", r"out of range"),
            ("big.hex", r"out of range"),
            ("offcurve.hex", r"not a point on the SM2 curve"),
            ("short.hex", r"20 bytes of hex"),
            ("junk.txt", r"holds no SM2 key"),
            ("enc.pem", r"password-protected"),
        ]
        openssl = shutil.which("openssl")
        if openssl:
            p256 = subprocess.run([openssl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
                                  capture_output=True, check=True).stdout
            self.write("p256.pem", p256)
            cases.append(("p256.pem", r"holds no SM2 private key"))
        for name, message in cases:
            with self.subTest(key=name):
                self.fails(INPUT, message, "sm2", "key", "import", "--in", name, "--out", "k", out="k")
        self.write("k", "old")
        self.fails(INPUT, "'k' exists", "sm2", "key", "import", "--in", "a.key", "--out", "k")
        self.assertEqual(self.read("k"), b"old")


class Hints(VemoCase):
    """Refusals that name the likely cause of a wrong input."""

    def test_text_ciphertext_without_its_flag(self):
        key = "00" * 16
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        cases = [
            (["aes", "%s", "--mode", "ecb", "--key", key * 2], "--base64", r"looks like Base64 text: give --base64"),
            (["aes", "%s", "--mode", "ecb", "--key", key * 2], "--hex", r"looks like hexadecimal text: give --hex"),
            (["sm4", "%s", "--mode", "ecb", "--key", key], "--base64", r"looks like Base64 text: give --base64"),
            (["sm4", "%s", "--mode", "ecb", "--key", key], "--hex", r"looks like hexadecimal text: give --hex"),
            (["sm2", "%s", "--%s" % "pub"], "--base64", r"looks like Base64 text: give --base64"),
        ]
        for args, form, message in cases:
            with self.subTest(args=args, form=form):
                enc = [a.replace("%s", "encrypt") for a in args]
                dec = [a.replace("%s", "decrypt") for a in args]
                if args[0] == "sm2":
                    enc, dec = ["sm2", "encrypt", "--pub", "a.pub"], ["sm2", "decrypt", "--priv", "a.key"]
                text = self.vemo(*enc, form, stdin=b"a message of some length").stdout
                self.fails(INPUT, message, *dec, stdin=text)

    def test_standard_der_forms(self):
        openssl = openssl_with_sm2()
        if not openssl:
            self.skipTest("no openssl command with the SM2 curve")
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        self.vemo("sm2", "key", "export", "--in", "a.pub", "--out", "a.pem")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--out", "a.p8")
        self.write("m.txt", "message")
        der = subprocess.run([openssl, "pkeyutl", "-encrypt", "-pubin", "-inkey", "a.pem", "-in", "m.txt"],
                             capture_output=True, check=True, cwd=self.dir).stdout
        self.fails(INPUT, r"looks like a DER-encoded SM2 ciphertext", "sm2", "decrypt", "--priv", "a.key",
                   stdin=der)
        sig = subprocess.run([openssl, "pkeyutl", "-sign", "-inkey", "a.p8", "-rawin", "-in", "m.txt"],
                             capture_output=True, cwd=self.dir)
        if sig.returncode == 0:
            self.write("sig.der", sig.stdout)
            self.fails(INPUT, r"looks like a DER-encoded signature", "sm2", "verify", "--pub", "a.pub", "--sig",
                       "sig.der", "--in", "m.txt")

    def test_password_protected_keys(self):
        openssl = shutil.which("openssl")
        if not openssl:
            self.skipTest("openssl command not installed")
        run = lambda *args: subprocess.run([openssl, *args], capture_output=True, check=True, cwd=self.dir)
        run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "plain.pem")
        run("pkey", "-in", "plain.pem", "-aes256", "-passout", "pass:secret", "-out", "enc.pem")
        self.fails(INPUT, r"'enc.pem' holds a password-protected private key", "rsa", "sign", "--priv", "enc.pem",
                   stdin=b"data")


class Rsa(VemoCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="vemo-rsa-")
        for name in ["a", "b"]:
            subprocess.run([VEMO, "rsa", "keygen", "--priv", name + ".key", "--pub", name + ".pub"], cwd=cls.keys,
                           check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys)

    def key(self, name):
        return os.path.join(self.keys, name)

    def test_keygen_writes_pem_files(self):
        with open(self.key("a.key"), "rb") as f:
            self.assertTrue(f.read().startswith(b"-----BEGIN RSA PRIVATE KEY-----\n"))
        with open(self.key("a.pub"), "rb") as f:
            self.assertTrue(f.read().startswith(b"-----BEGIN RSA PUBLIC KEY-----\n"))
        self.assertOwnerOnly(self.key("a.key"))
        self.fails(USAGE, "--bits", "rsa", "keygen", "--bits", "512", "--priv", "x.key", "--pub", "x.pub")
        self.fails(INPUT, "cannot write", "rsa", "keygen", "--priv", "x.key", "--pub", "no/x.pub")
        self.assertFalse(os.path.exists(self.path("x.key")))

    def test_sign_verify(self):
        self.write("m.txt", "the quarterly figures")
        self.vemo("rsa", "sign", "--priv", self.key("a.key"), "--in", "m.txt", "--out", "sig.bin")
        self.assertEqual(len(self.read("sig.bin")), 256)
        self.assertEqual(self.vemo("rsa", "verify", "--pub", self.key("a.pub"), "--sig", "sig.bin", "--in",
                                   "m.txt").stdout, b"signature OK\n")
        self.fails(NOT_VERIFIED, "does not verify", "rsa", "verify", "--pub", self.key("b.pub"), "--sig", "sig.bin",
                   "--in", "m.txt")
        self.fails(NOT_VERIFIED, "does not verify", "rsa", "verify", "--pub", self.key("a.pub"), "--sig", "sig.bin",
                   stdin=b"the quarterly figures!")
        openssl = shutil.which("openssl")
        if openssl:  # PKCS#1 v1.5 signatures are deterministic: the same bytes
            ref = subprocess.run([openssl, "dgst", "-sha256", "-sign", self.key("a.key"), self.path("m.txt")],
                                 capture_output=True, check=True).stdout
            self.assertEqual(ref, self.read("sig.bin"))

    def test_encrypt_decrypt(self):
        for n in [0, 1, 245]:
            data = os.urandom(n)
            with self.subTest(n=n):
                c = self.vemo("rsa", "encrypt", "--pub", self.key("a.pub"), "--base64", stdin=data).stdout
                self.assertEqual(self.vemo("rsa", "decrypt", "--priv", self.key("a.key"), "--base64",
                                           stdin=c).stdout, data)
        self.write("m.bin", b"session key 0123")
        self.vemo("rsa", "encrypt", "--pub", self.key("a.pub"), "--in", "m.bin", "--out", "c.bin")
        openssl = shutil.which("openssl")
        if openssl:
            ref = subprocess.run([openssl, "pkeyutl", "-decrypt", "-inkey", self.key("a.key"), "-in",
                                  self.path("c.bin")], capture_output=True, check=True).stdout
            self.assertEqual(ref, b"session key 0123")

    def test_errors(self):
        c = self.vemo("rsa", "encrypt", "--pub", self.key("a.pub"), stdin=b"secret").stdout
        self.write("c.bin", c)
        self.write("c255.bin", c[:255])
        self.write("long.bin", b"x" * 246)
        self.write("m.txt", "message")
        cases = [
            (INPUT, r"too long for this key \(at most 245\)", ["encrypt", "--pub", self.key("a.pub"), "--in", "long.bin"]),
            (INPUT, r"holds no RSA public key", ["encrypt", "--pub", self.key("a.key"), "--in", "m.txt"]),
            (INPUT, r"holds no RSA private key", ["decrypt", "--priv", self.key("a.pub"), "--in", "c.bin"]),
            (INPUT, r"holds no RSA private key", ["sign", "--priv", "m.txt", "--in", "m.txt"]),
            (INPUT, r"255 bytes; this key's ciphertexts are 256", ["decrypt", "--priv", self.key("a.key"), "--in", "c255.bin"]),
            (INPUT, r"wrong key or damaged data", ["decrypt", "--priv", self.key("b.key"), "--in", "c.bin"]),
            (USAGE, r"--priv is required", ["decrypt", "--in", "c.bin"]),
        ]
        for code, message, args in cases:
            with self.subTest(args=args):
                self.fails(code, message, "rsa", *args, "--out", "out.bin", out="out.bin")
        self.fails(INPUT, r"255 bytes; this key's signatures are 256", "rsa", "verify", "--pub", self.key("a.pub"),
                   "--sig", "c255.bin", "--in", "m.txt")


class Symmetric(VemoCase):
    # FIPS-197 appendix C.3 (AES-256) and the classic DES example
    # (key 133457799BBCDFF1, plaintext 0123456789ABCDEF).
    AES_KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    AES_PT, AES_CT = "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"
    DES_KEY, DES_PT, DES_CT = "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"
    IV = "0f0e0d0c0b0a09080706050403020100"

    def test_published_first_blocks(self):
        out = self.vemo("aes", "encrypt", "--mode", "ecb", "--key", self.AES_KEY, "--hex",
                        stdin=bytes.fromhex(self.AES_PT)).stdout
        self.assertEqual(out.decode()[:32], self.AES_CT)
        out = self.vemo("des", "encrypt", "--mode", "ECB", "--key", self.DES_KEY, "--hex",
                        stdin=bytes.fromhex(self.DES_PT)).stdout
        self.assertEqual(out.decode()[:16], self.DES_CT)
        # The DES CBC IV is all zeros, so its first block is the ECB one.
        cbc = self.vemo("des", "encrypt", "--cbc", "--key", self.DES_KEY, "--hex", stdin=bytes.fromhex(self.DES_PT))
        self.assertEqual(cbc.stdout, self.vemo("des", "encrypt", "--mode", "Cbc", "--key", self.DES_KEY, "--hex",
                                               stdin=bytes.fromhex(self.DES_PT)).stdout)
        self.assertEqual(cbc.stdout.decode()[:16], self.DES_CT)

    def test_round_trips(self):
        self.write("aes.hex", self.AES_KEY)
        for n in [0, 1, 8, 16, 100]:
            data = os.urandom(n)
            for cipher, key, mode in [("aes", ["--key-file", "aes.hex"], ["--mode", "ecb"]),
                                      ("aes", ["--key", self.AES_KEY], ["--iv", self.IV]),
                                      ("aes", ["--key", self.AES_KEY], ["--mode", "CBC", "--iv", self.IV]),
                                      ("des", ["--key", self.DES_KEY], ["--mode", "ecb"]),
                                      ("des", ["--key", self.DES_KEY], ["--mode", "cbc"])]:
                with self.subTest(n=n, cipher=cipher, mode=mode):
                    self.write("p.bin", data)
                    self.vemo(cipher, "encrypt", *key, *mode, "--in", "p.bin", "--out", "c.bin")
                    block = 16 if cipher == "aes" else 8
                    self.assertEqual(len(self.read("c.bin")), (n // block + 1) * block)
                    self.vemo(cipher, "decrypt", *key, *mode, "--in", "c.bin", "--out", "d.bin")
                    self.assertEqual(self.read("d.bin"), data)
                    text = self.vemo(cipher, "encrypt", *key, *mode, "--base64", stdin=data).stdout
                    self.assertEqual(self.vemo(cipher, "decrypt", *key, *mode, "--base64", stdin=text).stdout, data)

    def test_aes_cbc_same_bytes_as_openssl(self):
        openssl = shutil.which("openssl")
        if not openssl:
            self.skipTest("openssl command not installed")
        data = self.write("p.bin", os.urandom(50))
        ours = self.vemo("aes", "encrypt", "--cbc", "--key", self.AES_KEY, "--iv", self.IV, "--in", data).stdout
        ref = subprocess.run([openssl, "enc", "-aes-256-cbc", "-K", self.AES_KEY, "-iv", self.IV, "-in", data],
                             capture_output=True, check=True).stdout
        self.assertEqual(ours, ref)

    def test_errors(self):
        c = self.vemo("aes", "encrypt", "--mode", "ecb", "--key", self.AES_KEY, stdin=b"attack at dawn").stdout
        self.write("c.bin", c)
        self.write("c15.bin", c[:15])
        wrong = "ff" + self.AES_KEY[2:]
        cases = [
            (USAGE, r"--mode cbc needs --iv", ["aes", "encrypt", "--cbc", "--key", self.AES_KEY]),
            (USAGE, r"CBC \(the default mode\) needs --iv or --iv-file; give --mode ecb",
             ["aes", "encrypt", "--key", self.AES_KEY]),
            (USAGE, r"--mode ecb takes no IV", ["aes", "encrypt", "--mode", "ecb", "--iv", self.IV, "--key",
                                                self.AES_KEY]),
            (USAGE, r"give --mode ecb or --mode cbc", ["des", "encrypt", "--key", self.DES_KEY]),
            (USAGE, r"--mode: ofb not in", ["des", "encrypt", "--mode", "ofb", "--key", self.DES_KEY]),
            (USAGE, r"--key or --key-file is required", ["des", "encrypt", "--mode", "ecb"]),
            (INPUT, r"--key: 16 bytes given, 32 needed", ["aes", "encrypt", "--mode", "ecb", "--key", self.AES_PT]),
            (INPUT, r"--key: 9 bytes given, 8 needed", ["des", "encrypt", "--mode", "ecb", "--key",
                                                         self.DES_KEY + "00"]),
            (INPUT, r"ciphertext of 15 bytes", ["aes", "decrypt", "--mode", "ecb", "--key", self.AES_KEY, "--in",
                                                "c15.bin"]),
            (INPUT, r"wrong key or damaged data$", ["aes", "decrypt", "--mode", "ecb", "--key", wrong, "--in",
                                                    "c.bin"]),
        ]
        for code, message, args in cases:
            with self.subTest(args=args):
                self.fails(code, message, *args, "--out", "out.bin", stdin=b"plain", out="out.bin")


class Tools(VemoCase):
    """md5, rand and hex."""

    def test_md5_rfc1321_vectors(self):
        for data, digest in [(b"", "d41d8cd98f00b204e9800998ecf8427e"), (b"abc", "900150983cd24fb0d6963f7d28e17f72"),
                             (b"message digest", "f96b697d7cb7938d525a2f31aaf161d0")]:
            with self.subTest(data=data):
                self.assertEqual(self.vemo("md5", stdin=data).stdout.decode(), digest + "  -\n")

    def test_rand(self):
        self.assertEqual(len(self.vemo("rand", "32").stdout), 32)
        a, b = (self.vemo("rand", "16", "--hex").stdout for _ in range(2))
        self.assertRegex(a.decode(), r"^[0-9a-f]{32}\n$")
        self.assertNotEqual(a, b)
        self.vemo("rand", "8", "--out", "k.bin")
        self.assertEqual(len(self.read("k.bin")), 8)
        self.assertOwnerOnly(self.path("k.bin"))
        self.fails(USAGE, "count", "rand", "0")
        self.fails(USAGE, "count", "rand", "ten")

    def test_hex_dump_and_parse(self):
        data = bytes(range(20))
        self.write("b.bin", data)
        self.vemo("hex", "dump", "--in", "b.bin", "--out", "b.hex")
        self.assertEqual(self.read("b.hex"),
                         b"00 01 02 03 04 05 06 07         08 09 0a 0b 0c 0d 0e 0f \n10 11 12 13 \n")
        self.vemo("hex", "parse", "--in", "b.hex", "--out", "back.bin")
        self.assertEqual(self.read("back.bin"), data)
        self.assertEqual(self.vemo("hex", "dump", stdin=b"").stdout, b"")

    def test_hex_parse_reads_what_xxd_writes(self):
        cases = [
            (b"48656c6c6f\n", b"Hello"),
            (b"48 65 6C 6c\t6F", b"Hello"),
            (b"4865\r\n6c6c 6f\n\n", b"Hello"),
            (b"", b""),
        ]
        for text, data in cases:
            with self.subTest(text=text):
                self.assertEqual(self.vemo("hex", "parse", stdin=text).stdout, data)
        xxd = shutil.which("xxd")
        if not xxd:
            self.skipTest("xxd not installed")
        data = os.urandom(1000) + b"\x00" * 40
        self.write("data.bin", data)
        text = subprocess.run([xxd, "-p", self.path("data.bin")], capture_output=True, check=True).stdout
        self.assertEqual(self.vemo("hex", "parse", stdin=text).stdout, data)
        ours = self.vemo("hex", "dump", "--in", "data.bin").stdout
        back = subprocess.run([xxd, "-r", "-p"], input=ours, capture_output=True, check=True).stdout
        self.assertEqual(back, data)

    def test_hex_text_that_is_no_hex_is_refused(self):
        self.write("out.bin", "previous")
        cases = [
            (b"00 11 zz 22", r"not hexadecimal \(character 7\)"),
            (b"1ff 22", r"odd number of hexadecimal digits in the word at character 1"),
            (b"00 1 22", r"odd number of hexadecimal digits in the word at character 4"),
            (b"0011 2", r"odd number of hexadecimal digits in the word at character 6"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.fails(INPUT, message, "hex", "parse", "--out", "out.bin", stdin=text)
                self.assertEqual(self.read("out.bin"), b"previous")
                # One reading of hexadecimal text across the tool.
                self.fails(INPUT, message.replace("standard input", "") , "sm4", "decrypt", "--mode", "ecb",
                           "--key", "00" * 16, "--hex", stdin=text)


class Container(VemoCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="vemo-container-")
        for name, bits in [("a", "2048"), ("b", "2048"), ("small", "1024")]:
            subprocess.run([VEMO, "rsa", "keygen", "--bits", bits, "--priv", name + ".key", "--pub", name + ".pub"],
                           cwd=cls.keys, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys)

    def key(self, name):
        return os.path.join(self.keys, name)

    def test_create_and_show(self):
        info = bytearray(os.urandom(390))
        self.write("info.bin", bytes(info))
        self.vemo("container", "create", "--priv", self.key("a.key"), "--pub", self.key("a.pub"), "--info",
                  "info.bin", "--out", "c.key")
        self.assertOwnerOnly(self.path("c.key"))
        self.assertEqual(len(self.read("c.key")) % 8, 0)
        with open(self.key("a.pub"), "rb") as f:
            public_pem = f.read()
        with open(self.key("a.key"), "rb") as f:
            private_pem = f.read()
        shown = self.vemo("container", "show", "c.key").stdout
        self.assertIn(public_pem, shown)
        self.assertNotIn(private_pem, shown)
        self.assertIn("{:02x} {:02x}".format(info[0], info[1]).encode(), shown)  # the block, as written
        self.assertIn(private_pem, self.vemo("container", "show", "--private", "c.key").stdout)
        # The default container is private.key in the current folder.
        os.rename(self.path("c.key"), self.path("private.key"))
        self.assertIn(public_pem, self.vemo("container", "show").stdout)

    def test_generated_key_header_is_private(self):
        build = os.environ.get("VEMO_BUILD_DIR")
        header = os.path.join(build or "", "generated", "vemo", "container_key.h")
        if not build or not os.path.exists(header):
            self.skipTest("VEMO_BUILD_DIR does not name the build tree (run through CTest)")
        self.assertEqual(mode(header), 0o600)

    def test_development_key_warning_matches_the_version_text(self):
        development = "development default" in self.vemo("--version").stdout.decode()
        proc = self.vemo("container", "create", "--priv", self.key("a.key"), "--pub", self.key("a.pub"), "--out",
                         "c.key")
        self.assertEqual(b"warning: this build uses the development container key" in proc.stderr, development)

    def test_without_des_the_message_says_so(self):
        self.vemo("container", "create", "--priv", self.key("a.key"), "--pub", self.key("a.pub"), "--out", "c.key")
        env = dict(os.environ, OPENSSL_MODULES="/nonexistent")
        probe = subprocess.run([VEMO, "des", "encrypt", "--mode", "ecb", "--key", "00" * 8], input=b"x",
                               capture_output=True, env=env)
        if probe.returncode == 0:
            self.skipTest("single DES works here without OpenSSL's provider modules (OpenSSL 1.1)")
        for args in [["container", "show", "c.key"], ["des", "decrypt", "--mode", "ecb", "--key", "00" * 8]]:
            with self.subTest(args=args):
                proc = subprocess.run([VEMO, *args], input=b"\0" * 8, capture_output=True, env=env, cwd=self.dir)
                self.assertEqual(proc.returncode, INPUT, proc.stderr)
                self.assertRegex(proc.stderr.decode(), r"^vemo [a-z ]+: DES is unavailable: single DES needs "
                                                       r"OpenSSL's legacy provider module")

    def test_a_container_that_does_not_load(self):
        self.vemo("container", "create", "--priv", self.key("a.key"), "--pub", self.key("a.pub"), "--out", "c.key")
        data = bytearray(self.read("c.key"))
        data[100] ^= 1
        self.write("altered.key", bytes(data))
        self.write("junk.key", os.urandom(64))
        for name in ["altered.key", "junk.key"]:
            with self.subTest(name=name):
                self.fails(NOT_VERIFIED, "cannot load", "container", "show", name)
        self.fails(INPUT, "cannot open 'none.key'", "container", "show", "none.key")

    def test_create_refuses(self):
        cases = [
            (r"is not the public half", ["--priv", self.key("a.key"), "--pub", self.key("b.pub")]),
            (r"2048-bit", ["--priv", self.key("small.key"), "--pub", self.key("small.pub")]),
            (r"no unencrypted RSA private key", ["--priv", self.key("a.pub"), "--pub", self.key("a.pub")]),
            (r"cannot read private key file", ["--priv", "none.key", "--pub", self.key("a.pub")]),
        ]
        for message, args in cases:
            with self.subTest(args=args):
                self.fails(INPUT, message, "container", "create", *args, "--out", "c.key", out="c.key")
        self.write("info.bin", bytes(389))
        self.fails(INPUT, "exactly 390 bytes", "container", "create", "--priv", self.key("a.key"), "--pub",
                   self.key("a.pub"), "--info", "info.bin", "--out", "c.key", out="c.key")
        self.fails(INPUT, "cannot write", "container", "create", "--priv", self.key("a.key"), "--pub",
                   self.key("a.pub"), "--out", "no/c.key")


class Demo(VemoCase):
    def test_demo_checks_out_and_cleans_up(self):
        env = dict(os.environ, TMPDIR=self.dir)
        proc = subprocess.run([VEMO, "demo"], capture_output=True, env=env, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.decode().splitlines()
        steps = [line for line in lines if re.match(r"^(ok|FAIL) ", line)]
        self.assertGreaterEqual(len(steps), 15)
        self.assertTrue(all(line.startswith("ok ") for line in steps), lines)
        self.assertRegex(lines[-1], r"all \d+ steps checked out")
        self.assertEqual(os.listdir(self.dir), [], "the demo left its folder behind")
        # No private key reaches the screen.
        self.assertNotIn(b"PRIVATE KEY", proc.stdout)


if __name__ == "__main__":
    unittest.main()
