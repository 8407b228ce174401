"""Tests of the vemo tool: sm2: keygen, encrypt, decrypt, sign, verify and key conversion.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_sm2.py CLASS
"""

import os
import shutil
import subprocess
import unittest

from vemo_case import NOT_VERIFIED, USAGE, INPUT, VemoCase, openssl_with_sm2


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


if __name__ == "__main__":
    unittest.main()
