"""Tests of the vemo tool: refusals across the commands that name the likely cause of a wrong input.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_hints.py CLASS
"""

import shutil
import subprocess
import unittest

from vemo_case import INPUT, NOT_VERIFIED, VemoCase, openssl_with_sm2


class Hints(VemoCase):
    """Refusals that name the likely cause of a wrong input."""

    def test_text_ciphertext_without_its_flag(self):
        key = "00" * 16
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        cases = [
            (["aes", "%s", "--mode", "ecb", "--key", key * 2], "--base64", r"looks like Base64 text: give --base64"),
            (["aes", "%s", "--mode", "ecb", "--key", key * 2], "--hex", r"looks like hexadecimal text: give --hex"),
            (["sm4", "%s", "--mode", "ecb", "--key", key], "--base64", r"looks like Base64 text: give --base64"),
            (["sm4", "%s", "--mode", "ecb", "--key", key], "--hex", r"looks like hexadecimal text: give --hex"),
            (["sm2", "%s", "--%s" % "pub"], "--base64", r"looks like Base64 text: give --base64"),
        ]
        for args, form, message in cases:
            with self.subTest(args=args, form=form):
                enc = [a.replace("%s", "encrypt") for a in args]
                dec = [a.replace("%s", "decrypt") for a in args]
                if args[0] == "sm2":
                    enc, dec = ["sm2", "encrypt", "--pub", "a.pub"], ["sm2", "decrypt", "--priv", "a.key"]
                text = self.vemo(*enc, form, stdin=b"a message of some length").stdout
                self.fails(INPUT, message, *dec, stdin=text)

    def test_standard_der_forms(self):
        openssl = openssl_with_sm2()
        if not openssl:
            self.skipTest("no openssl command with the SM2 curve")
        self.vemo("sm2", "keygen", "--pub", "a.pub", "--priv", "a.key")
        self.vemo("sm2", "key", "export", "--in", "a.pub", "--out", "a.pem")
        self.vemo("sm2", "key", "export", "--in", "a.key", "--out", "a.p8")
        self.write("m.txt", "message")
        der = subprocess.run([openssl, "pkeyutl", "-encrypt", "-pubin", "-inkey", "a.pem", "-in", "m.txt"],
                             capture_output=True, check=True, cwd=self.dir).stdout
        self.fails(INPUT, r"looks like a DER-encoded ciphertext of the standard's form: decrypt it with --standard",
                   "sm2", "decrypt", "--priv", "a.key", stdin=der)
        # The advice holds.
        self.assertEqual(self.vemo("sm2", "decrypt", "--standard", "--priv", "a.key", stdin=der).stdout, b"message")
        sig = subprocess.run([openssl, "pkeyutl", "-sign", "-inkey", "a.p8", "-rawin", "-in", "m.txt"],
                             capture_output=True, cwd=self.dir)
        if sig.returncode == 0:
            self.write("sig.der", sig.stdout)
            self.fails(INPUT, r"looks like a DER-encoded signature of the standard's form: verify it with --standard",
                       "sm2", "verify", "--pub", "a.pub", "--sig", "sig.der", "--in", "m.txt")
            # OpenSSL 3's pkeyutl signs with an empty user ID unless given -pkeyopt distid:ID.
            self.fails(NOT_VERIFIED, r"does not verify \(.*try --id ''\)", "sm2", "verify", "--standard", "--pub",
                       "a.pub", "--sig", "sig.der", "--in", "m.txt")
            self.vemo("sm2", "verify", "--standard", "--id", "", "--pub", "a.pub", "--sig", "sig.der", "--in", "m.txt")

    def test_password_protected_keys(self):
        openssl = shutil.which("openssl")
        if not openssl:
            self.skipTest("openssl command not installed")
        run = lambda *args: subprocess.run([openssl, *args], capture_output=True, check=True, cwd=self.dir)
        run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "plain.pem")
        run("pkey", "-in", "plain.pem", "-aes256", "-passout", "pass:secret", "-out", "enc.pem")
        self.fails(INPUT, r"'enc.pem' holds a password-protected private key", "rsa", "sign", "--priv", "enc.pem",
                   stdin=b"data")


if __name__ == "__main__":
    unittest.main()
