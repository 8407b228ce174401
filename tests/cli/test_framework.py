"""Tests of the vemo tool: what every command shares: help, usage errors, --version, and the output layer.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_framework.py CLASS
"""

import os
import re
import shutil
import subprocess
import unittest

from vemo_case import VEMO, WINDOWS, USAGE, INPUT, VemoCase, subcommands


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

    def test_every_standard_output_error_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        cases = [["--help"], ["--version"], ["sm4", "--help"], ["demo"], ["sm2", "pub", "--priv", "a.key"],
                 ["rand", "16", "--hex"], ["sm3", "a.pub"]]
        for args in cases:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([VEMO, *args], stdout=full, stderr=subprocess.PIPE, cwd=self.dir,
                                          env=dict(os.environ, TMPDIR=self.dir))
                self.assertEqual(proc.returncode, INPUT, proc.stderr)
                self.assertRegex(proc.stderr.decode(), r"cannot write standard output")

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


if __name__ == "__main__":
    unittest.main()
