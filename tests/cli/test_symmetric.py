"""Tests of the vemo tool: aes and des.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_symmetric.py CLASS
"""

import os
import shutil
import subprocess
import unittest

from vemo_case import USAGE, INPUT, VemoCase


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


if __name__ == "__main__":
    unittest.main()
