"""Tests of the vemo tool: base64 encode and decode.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_base64.py CLASS
"""

import unittest

from vemo_case import INPUT, VemoCase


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


if __name__ == "__main__":
    unittest.main()
