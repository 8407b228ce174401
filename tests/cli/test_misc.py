"""Tests of the vemo tool: rand and hex.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_misc.py CLASS
"""

import os
import shutil
import subprocess
import unittest

from vemo_case import USAGE, INPUT, VemoCase


class Tools(VemoCase):
    """rand and hex."""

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


if __name__ == "__main__":
    unittest.main()
