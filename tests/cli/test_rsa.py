"""Tests of the vemo tool: rsa: keygen, sign, verify, encrypt and decrypt.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_rsa.py CLASS
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from vemo_case import VEMO, NOT_VERIFIED, USAGE, INPUT, VemoCase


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


if __name__ == "__main__":
    unittest.main()
