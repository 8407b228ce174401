"""Tests of the vemo tool: container create and show.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_container.py CLASS
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from vemo_case import VEMO, NOT_VERIFIED, INPUT, VemoCase, mode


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

    DEVELOPMENT_KEY_LINE = ("container key: the development default (000000): containers made by this build are "
                            "readable by anyone with a default build")
    DEPLOYMENT_KEY_LINE = "container key: set at build time (not the development default)"

    def test_development_key_warning_matches_the_version_text(self):
        line = self.vemo("--version").stdout.decode().splitlines()[-1]
        self.assertIn(line, [self.DEVELOPMENT_KEY_LINE, self.DEPLOYMENT_KEY_LINE])
        development = line == self.DEVELOPMENT_KEY_LINE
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


if __name__ == "__main__":
    unittest.main()
