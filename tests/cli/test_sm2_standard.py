"""Tests of the vemo tool: sm2 with --standard, against the openssl command's SM2 both ways, and sm2 convert.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_sm2_standard.py CLASS
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from vemo_case import NOT_VERIFIED, USAGE, INPUT, VemoCase

_PKEYUTL = []


def openssl_sm2_pkeyutl():
    """(openssl command, None) when its pkeyutl encrypts and signs with SM2 keys, else (None, the reason)."""
    if _PKEYUTL:
        return _PKEYUTL[0]
    openssl = shutil.which("openssl")
    result = (None, "openssl command not installed")
    if openssl:
        with tempfile.TemporaryDirectory() as d:
            run = lambda *a: subprocess.run([openssl, *a], capture_output=True, cwd=d).returncode == 0
            if not run("genpkey", "-algorithm", "SM2", "-out", "k.pem"):
                result = (None, "the openssl command has no SM2 keys (genpkey -algorithm SM2)")
            else:
                with open(os.path.join(d, "m"), "wb") as f:
                    f.write(b"m")
                if not (run("pkeyutl", "-encrypt", "-inkey", "k.pem", "-in", "m", "-out", "c")
                        and run("pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-inkey", "k.pem", "-in", "m",
                                "-pkeyopt", "distid:x", "-out", "s")):
                    result = (None, "the openssl command's pkeyutl does not encrypt or sign with SM2 keys")
                else:
                    result = (openssl, None)
    _PKEYUTL.append(result)
    return result


class Sm2StandardOpenSsl(VemoCase):
    """The interop matrix: openssl pkeyutl and pkey on one side, vemo --standard on the other."""

    def setUp(self):
        super().setUp()
        self.openssl, why = openssl_sm2_pkeyutl()
        if not self.openssl:
            self.skipTest(why)
        self.ossl("genpkey", "-algorithm", "SM2", "-out", "o.pem")
        self.ossl("pkey", "-in", "o.pem", "-pubout", "-out", "o.pub.pem")

    def ossl(self, *args, check=True):
        return subprocess.run([self.openssl, *args], capture_output=True, check=check, cwd=self.dir)

    def test_encryption_both_ways(self):
        for n in [1, 32, 33, 1000]:
            data = os.urandom(n)
            self.write("m.bin", data)
            with self.subTest(n=n, direction="openssl -> vemo"):
                self.ossl("pkeyutl", "-encrypt", "-pubin", "-inkey", "o.pub.pem", "-in", "m.bin", "-out", "c.der")
                # The private key as OpenSSL wrote it (PKCS#8 PEM), and the DER form by default.
                out = self.vemo("sm2", "decrypt", "--standard", "--priv", "o.pem", "--in", "c.der").stdout
                self.assertEqual(out, data)
                # The same ciphertext in the raw orders.
                for fmt in ["c1c3c2", "c1c2c3"]:
                    self.vemo("sm2", "convert", "--from", "der", "--to", fmt, "--in", "c.der", "--out", "c." + fmt)
                    self.assertEqual(len(self.read("c." + fmt)), n + 97)
                    out = self.vemo("sm2", "decrypt", "--standard", "--format", fmt, "--priv", "o.pem",
                                    "--in", "c." + fmt).stdout
                    self.assertEqual(out, data)
                self.vemo("sm2", "convert", "--from", "c1c2c3", "--to", "der", "--in", "c.c1c2c3", "--out", "back")
                self.assertEqual(self.read("back"), self.read("c.der"))
            with self.subTest(n=n, direction="vemo -> openssl"):
                self.vemo("sm2", "encrypt", "--standard", "--pub", "o.pub.pem", "--in", "m.bin", "--out", "v.der")
                got = self.ossl("pkeyutl", "-decrypt", "-inkey", "o.pem", "-in", "v.der").stdout
                self.assertEqual(got, data)

    def test_signatures_both_ways(self):
        self.write("m.txt", "pay 100 to Bob")
        for id_args, distid in [([], "1234567812345678"), (["--id", "alice@example.org"], "alice@example.org")]:
            with self.subTest(id=distid, direction="openssl -> vemo"):
                self.ossl("pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-inkey", "o.pem", "-in", "m.txt",
                          "-pkeyopt", "distid:" + distid, "-out", "o.sig")
                ok = self.vemo("sm2", "verify", "--standard", *id_args, "--pub", "o.pub.pem", "--sig", "o.sig",
                               "--in", "m.txt")
                self.assertEqual(ok.stdout, b"signature OK\n")
                self.fails(NOT_VERIFIED, "does not verify", "sm2", "verify", "--standard", "--id", distid + "x",
                           "--pub", "o.pub.pem", "--sig", "o.sig", "--in", "m.txt")
            with self.subTest(id=distid, direction="vemo -> openssl"):
                self.vemo("sm2", "sign", "--standard", *id_args, "--priv", "o.pem", "--in", "m.txt", "--out", "v.sig")
                verified = self.ossl("pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pubin", "-inkey",
                                     "o.pub.pem", "-in", "m.txt", "-sigfile", "v.sig", "-pkeyopt",
                                     "distid:" + distid, check=False)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        # r || s: 64 bytes, and it verifies in that form only.
        self.vemo("sm2", "sign", "--standard", "--format", "raw", "--priv", "o.pem", "--in", "m.txt", "--out", "r.sig")
        self.assertEqual(len(self.read("r.sig")), 64)
        self.vemo("sm2", "verify", "--standard", "--format", "raw", "--pub", "o.pub.pem", "--sig", "r.sig",
                  "--in", "m.txt")
        self.fails(INPUT, r"give --format raw", "sm2", "verify", "--standard", "--pub", "o.pub.pem", "--sig", "r.sig",
                   "--in", "m.txt")

    def test_keys_both_ways(self):
        # OpenSSL's files into key text and back out; OpenSSL reads what export writes, SEC 1 included.
        self.vemo("sm2", "key", "import", "--in", "o.pem", "--out", "o.key")
        self.vemo("sm2", "key", "import", "--in", "o.pub.pem", "--out", "o.pub")
        self.assertEqual(self.vemo("sm2", "pub", "--priv", "o.key").stdout, self.read("o.pub"))
        for kind in ["pkcs8", "sec1"]:
            for fmt in ["pem", "der"]:
                with self.subTest(kind=kind, format=fmt):
                    self.vemo("sm2", "key", "export", "--in", "o.key", "--kind", kind, "--format", fmt,
                              "--out", "x", "--force")
                    pub = self.ossl("pkey", "-inform", fmt.upper(), "-in", "x", "-pubout").stdout
                    self.assertEqual(pub, self.read("o.pub.pem"))
                    os.remove(self.path("x"))
        # A compressed public point, as OpenSSL writes it with -conv_form compressed.
        self.ossl("ec", "-in", "o.pem", "-pubout", "-conv_form", "compressed", "-out", "c.pub.pem")
        self.assertEqual(len(self.ossl("pkey", "-pubin", "-in", "c.pub.pem", "-outform", "DER").stdout), 59)
        self.assertEqual(self.vemo("sm2", "key", "import", "--in", "c.pub.pem").stdout, self.read("o.pub"))
        self.write("m.txt", "message")
        self.vemo("sm2", "encrypt", "--standard", "--pub", "c.pub.pem", "--in", "m.txt", "--out", "c.der")
        self.assertEqual(self.ossl("pkeyutl", "-decrypt", "-inkey", "o.pem", "-in", "c.der").stdout, b"message")


class Sm2StandardErrors(VemoCase):
    """Bad standard-form input gets a clear message and exit code, and leaves no output."""

    def test_refusals(self):
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        self.vemo("sm2", "keygen", "--pub", "b.pub", "--priv", "b.key")
        self.write("m.txt", "a short message")
        self.vemo("sm2", "encrypt", "--standard", "--pub", "a.pub", "--in", "m.txt", "--out", "c.der")
        self.vemo("sm2", "encrypt", "--standard", "--format", "c1c3c2", "--pub", "a.pub", "--in", "m.txt",
                  "--out", "c.raw")
        c, raw = self.read("c.der"), self.read("c.raw")
        self.write("trunc.der", c[:-1])
        self.write("long.der", c + b"\x00")
        # x's INTEGER with a needless leading zero byte (the SEQUENCE is short enough for one length byte).
        self.assertLess(c[1], 0x7f)
        self.write("padded.der", bytes([0x30, c[1] + 1, 0x02, c[3] + 1, 0]) + c[4:])
        wrong_c3 = bytearray(raw)
        wrong_c3[70] ^= 1
        self.write("c3.raw", bytes(wrong_c3))
        # A compressed C1 whose x has no point on the curve (x = 3 has none).
        self.write("offcurve.raw", b"\x02" + bytes(31) + b"\x03" + raw[65:])
        cases = [
            (r"truncated", ["decrypt", "--priv", "a.key", "--in", "trunc.der"]),
            (r"not a DER SM2 ciphertext", ["decrypt", "--priv", "a.key", "--in", "long.der"]),
            (r"an INTEGER of C1 is not in DER's minimal form", ["decrypt", "--priv", "a.key", "--in", "padded.der"]),
            (r"wrong key or damaged data", ["decrypt", "--priv", "b.key", "--in", "c.der"]),
            (r"wrong key or damaged data \(or the other order: --format c1c2c3\)",
             ["decrypt", "--format", "c1c3c2", "--priv", "a.key", "--in", "c3.raw"]),
            (r"C1 is not a point on the SM2 curve", ["decrypt", "--format", "c1c3c2", "--priv", "a.key",
                                                     "--in", "offcurve.raw"]),
            (r"looks like a raw ciphertext: give --format", ["decrypt", "--priv", "a.key", "--in", "c.raw"]),
            (r"looks like the DER form: give --format der", ["decrypt", "--format", "c1c2c3", "--priv", "a.key",
                                                            "--in", "c.der"]),
        ]
        for message, args in cases:
            with self.subTest(args=args):
                self.fails(INPUT, message, "sm2", args[0], "--standard", *args[1:], "--out", "out.bin", out="out.bin")
        self.fails(USAGE, r"at most 8191", "sm2", "sign", "--standard", "--id", "i" * 8192, "--priv", "a.key",
                   "--in", "m.txt", "--out", "s", out="s")
        self.fails(USAGE, r"--format requires --standard|--format.*--standard", "sm2", "decrypt", "--format",
                   "c1c3c2", "--priv", "a.key", "--in", "c.raw")
        # The own variant's ciphertext is no standard one, whatever the order.
        self.vemo("sm2", "encrypt", "--pub", "a.pub", "--in", "m.txt", "--out", "own.bin")
        self.fails(INPUT, r"wrong key or damaged data", "sm2", "decrypt", "--standard", "--format", "c1c2c3",
                   "--priv", "a.key", "--in", "own.bin")

    def test_own_and_standard_round_trips_with_every_key_form(self):
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--format", "der", "--out", "a.der")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--format", "hex", "--out", "a.hex")
        self.vemo("sm2", "key", "export", "--in", "a.pub", "--out", "a.pub.pem")
        data = b"x" * 50
        for priv in ["a.key", "a.der", "a.hex"]:
            for standard in [[], ["--standard"], ["--standard", "--format", "c1c2c3"]]:
                with self.subTest(priv=priv, standard=standard):
                    c = self.vemo("sm2", "encrypt", *standard, "--pub", "a.pub.pem", stdin=data).stdout
                    self.assertEqual(self.vemo("sm2", "decrypt", *standard, "--priv", priv, stdin=c).stdout, data)
            with self.subTest(priv=priv, op="sign"):
                self.write("m", data)
                self.vemo("sm2", "sign", "--standard", "--priv", priv, "--in", "m", "--out", "s")
                self.vemo("sm2", "verify", "--standard", "--pub", "a.pub.pem", "--sig", "s", "--in", "m")
                os.remove(self.path("s"))


if __name__ == "__main__":
    unittest.main()
