"""Tests of the vemo tool: sm3 and md5: digest lines and --check.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_digest.py CLASS
"""

import os
import re
import shutil
import subprocess
import unittest

from vemo_case import VEMO, WINDOWS, OK, NOT_VERIFIED, USAGE, INPUT, VemoCase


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
        proc = subprocess.run([VEMO, "sm3", "missing", "abc.txt", "missing2", "empty"], capture_output=True,
                              cwd=self.dir)
        self.assertEqual(proc.returncode, INPUT)
        self.assertEqual(proc.stdout.decode(), f"{self.SM3_ABC}  abc.txt\n{self.SM3_EMPTY}  empty\n")
        errors = proc.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("cannot open 'missing'", errors[0])
        self.assertIn("cannot open 'missing2'", errors[1])

    # The empty message's digests (SM3 as the issue and OpenSSL give it; MD5 from
    # RFC 1321's test suite).
    SM3_EMPTY = "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"
    MD5_EMPTY = "d41d8cd98f00b204e9800998ecf8427e"

    def test_empty_files_and_input_have_their_digest_lines(self):
        self.write("empty", b"")
        self.assertEqual(self.vemo("sm3", "empty").stdout.decode(), f"{self.SM3_EMPTY}  empty\n")
        self.assertEqual(self.vemo("md5", "empty", "-", stdin=b"").stdout.decode(),
                         f"{self.MD5_EMPTY}  empty\n{self.MD5_EMPTY}  -\n")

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

    def test_tag_ignore_missing_and_strict_as_md5sum_has_them(self):
        md5sum = shutil.which("md5sum")
        if not md5sum or WINDOWS:
            self.skipTest("no md5sum (coreutils) to compare with")
        self.write("abc.txt", "abc")
        self.write("new\nline", "x")
        good = self.vemo("md5", "abc.txt").stdout.decode()
        self.write("mixed", good + "0123456789abcdef0123456789abcdef  missing\nnot a checksum line\n")
        self.write("only-missing", "0123456789abcdef0123456789abcdef  missing\n")
        self.write("tagged", self.vemo("md5", "--tag", "abc.txt", "new\nline").stdout)
        cases = [
            ["--tag", "abc.txt", "new\nline"],
            ["-c", "mixed"],
            ["-c", "--ignore-missing", "mixed"],
            ["-c", "--strict", "--ignore-missing", "mixed"],
            ["-c", "--ignore-missing", "only-missing"],
            ["-c", "tagged"],
        ]
        for args in cases:
            with self.subTest(args=args):
                theirs = subprocess.run([md5sum, *args], capture_output=True, cwd=self.dir)
                ours = self.vemo("md5", *args, code=theirs.returncode, one_line=False)
                self.assertEqual(ours.stdout, theirs.stdout)
                # The same warnings (each tool says in its own words that it
                # cannot open a file).
                warnings = lambda err: [re.sub(r"^(vemo md5|\S*md5sum): ", "", line)
                                        for line in err.decode().splitlines() if "No such file" not in line]
                self.assertEqual(warnings(ours.stderr), warnings(theirs.stderr))
        self.assertEqual(self.vemo("sm3", "--tag", "abc.txt").stdout.decode(), f"SM3 (abc.txt) = {self.SM3_ABC}\n")
        for args in [["--tag", "-c", "tagged"], ["--strict", "abc.txt"], ["--ignore-missing", "abc.txt"]]:
            with self.subTest(args=args):
                self.fails(USAGE, "go with --check|--tag writes lines", "md5", *args)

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

    def test_md5_rfc1321_vectors(self):
        for data, digest in [(b"", "d41d8cd98f00b204e9800998ecf8427e"), (b"abc", "900150983cd24fb0d6963f7d28e17f72"),
                             (b"message digest", "f96b697d7cb7938d525a2f31aaf161d0")]:
            with self.subTest(data=data):
                self.assertEqual(self.vemo("md5", stdin=data).stdout.decode(), digest + "  -\n")


if __name__ == "__main__":
    unittest.main()
