"""What the tests of the vemo command-line tool share: the built program, its
exit codes, and a test case that runs it in a folder of its own and checks
its failures for their exit code, their one-line message and the absence of
an output file."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

VEMO = os.environ.get("VEMO", "vemo")
if os.sep in VEMO:
    VEMO = os.path.abspath(VEMO)
# A Windows build runs vemo.exe (VEMO_EXE) through a launcher (VEMO).
WINDOWS = os.environ.get("VEMO_PLATFORM") == "Windows"

OK, NOT_VERIFIED, USAGE, INPUT = 0, 1, 2, 3

# For a program run under strace: LeakSanitizer cannot work under ptrace and
# ends a sanitizer build's run with an error of its own.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def sanitized():
    """Whether the program is a sanitizer build."""
    try:
        with open(VEMO, "rb") as f:
            program = f.read()
        return b"__asan_init" in program or b"__ubsan_handle" in program
    except OSError:
        return False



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


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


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


def openssl_with_sm2():
    """The openssl command, if it has the SM2 curve; else None."""
    openssl = shutil.which("openssl")
    if openssl and subprocess.run([openssl, "ecparam", "-name", "SM2"], capture_output=True).returncode == 0:
        return openssl
    return None
