"""Tests of the vemo tool: sm4 encrypt and decrypt.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_sm4.py CLASS
"""

import base64
import os
import shutil
import subprocess
import unittest

from vemo_case import OK, USAGE, INPUT, VemoCase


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

    def test_text_ciphertext_is_refused_before_anything_is_written(self):
        """Large enough that the streaming decryptor would have written some
        of the plaintext before the end; nothing reaches standard output."""
        message = os.urandom(300000)
        for form, hint in [("--base64", "give --base64"), ("--hex", "give --hex")]:
            with self.subTest(form=form):
                text = self.sm4("encrypt", "--key", self.KEY, "--iv", self.IV, form, stdin=message)
                proc = self.vemo("sm4", "decrypt", "--key", self.KEY, "--iv", self.IV, stdin=text, code=INPUT)
                self.assertIn(hint, proc.stderr.decode())
                self.assertEqual(proc.stdout, b"")


class Sm4StreamModes(VemoCase):
    """--mode ctr and --mode gcm."""
    KEY = "0123456789abcdeffedcba9876543210"
    # RFC 8998, appendix A.1.
    GCM_IV = "00001234567800000000abcd"
    AAD = "feedfacedeadbeeffeedfacedeadbeefabaddad2"
    PLAIN = bytes.fromhex("aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccdddddddddddddddd"
                          "eeeeeeeeeeeeeeeeffffffffffffffffeeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa")
    SEALED = ("17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735"
              "d82710ca5c22f0ccfa7cbf93d496ac15a56834cbcf98c397b4024a2691233b8d"
              "83de3541e4c2b58177e065a9bf7b62ec")
    CTR_IV = "000102030405060708090a0b0c0d0e0f"

    def gcm(self, verb, *args, stdin=b"", code=OK):
        return self.vemo("sm4", verb, "--mode", "gcm", "--key", self.KEY, "--iv", self.GCM_IV, *args,
                         stdin=stdin, code=code).stdout

    def test_gcm_published_example_and_back(self):
        self.assertEqual(self.gcm("encrypt", "--aad", self.AAD, "--hex", stdin=self.PLAIN).decode().strip(),
                         self.SEALED)
        sealed = self.write("sealed.bin", bytes.fromhex(self.SEALED))
        self.assertEqual(self.gcm("decrypt", "--aad", self.AAD, "--in", sealed), self.PLAIN)

    def test_gcm_refuses_a_wrong_tag_and_writes_nothing(self):
        sealed = bytes.fromhex(self.SEALED)
        cases = {"tag": sealed[:-1] + bytes([sealed[-1] ^ 1]), "ciphertext": bytes([sealed[0] ^ 1]) + sealed[1:],
                 "too short": sealed[:15]}
        for what, data in cases.items():
            with self.subTest(what):
                src = self.write("in.bin", data)
                self.gcm("decrypt", "--aad", self.AAD, "--in", src, "--out", "out.bin", code=INPUT)
                self.assertFalse(os.path.exists(self.path("out.bin")), "output written")
        with self.subTest("other additional data"):
            src = self.write("in.bin", sealed)
            self.gcm("decrypt", "--aad", self.AAD[:-2] + "d3", "--in", src, "--out", "out.bin", code=INPUT)
            self.assertFalse(os.path.exists(self.path("out.bin")))

    def test_ctr_same_bytes_as_openssl_and_back(self):
        data = os.urandom(100_000)
        src = self.write("data.bin", data)
        ours = self.vemo("sm4", "encrypt", "--mode", "ctr", "--key", self.KEY, "--iv", self.CTR_IV, "--in", src).stdout
        self.assertEqual(len(ours), len(data))
        back = self.vemo("sm4", "decrypt", "--mode", "ctr", "--key", self.KEY, "--iv", self.CTR_IV, "--base64",
                         stdin=self.vemo("sm4", "encrypt", "--mode", "ctr", "--key", self.KEY, "--iv", self.CTR_IV,
                                         "--base64", "--in", src).stdout).stdout
        self.assertEqual(back, data)
        openssl = shutil.which("openssl")
        if not openssl:
            self.skipTest("openssl command not installed")
        ref = subprocess.run([openssl, "enc", "-sm4-ctr", "-K", self.KEY, "-iv", self.CTR_IV, "-in", src],
                             capture_output=True)
        if ref.returncode != 0:
            self.skipTest("this openssl has no SM4-CTR")
        self.assertEqual(ours, ref.stdout)

    def test_text_forms_over_many_pieces(self):
        # 200,000 bytes: several input pieces, none a whole number of Base64
        # groups, and for GCM the tag after them.
        data = os.urandom(200_000)
        src = self.write("data.bin", data)
        for mode, iv, extra in (("ctr", self.CTR_IV, []), ("gcm", self.GCM_IV, ["--aad", self.AAD])):
            with self.subTest(mode):
                args = ["--mode", mode, "--key", self.KEY, "--iv", iv, *extra]
                binary = self.vemo("sm4", "encrypt", *args, "--in", src).stdout
                text = self.vemo("sm4", "encrypt", *args, "--base64", "--in", src).stdout
                self.assertEqual(text, base64.b64encode(binary) + b"\n")
                self.assertEqual(self.vemo("sm4", "decrypt", *args, "--base64", stdin=text).stdout, data)
                # The text given as binary ciphertext: refused, nothing written.
                sealed = self.write("sealed.txt", text)
                proc = self.vemo("sm4", "decrypt", *args, "--in", sealed, "--out", "out.bin", code=INPUT)
                self.assertIn("--base64", proc.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.bin")), "output written")

    def test_usage(self):
        for args in (["--mode", "ctr"], ["--mode", "gcm"], ["--mode", "ctr", "--iv", self.CTR_IV, "--aad", "00"],
                     ["--mode", "gcm", "--iv", self.GCM_IV, "--aad", "xyz"],
                     ["--mode", "cbc", "--iv", self.CTR_IV, "--aad", "00"]):
            with self.subTest(args=args):
                self.vemo("sm4", "encrypt", "--key", self.KEY, *args, code=USAGE)
        # An IV of the other mode's size is refused like a key of the wrong size.
        self.vemo("sm4", "encrypt", "--key", self.KEY, "--mode", "gcm", "--iv", self.CTR_IV, code=INPUT)


if __name__ == "__main__":
    unittest.main()
