"""Tests of the Python binding against the built library.

Environment (scripts/test-bindings.sh sets it):
  VEMO_ENCRYPT_LIBRARY   the shared library to load
  VEMO                   the vemo tool, for the checks against it
  VEMO_BINDING_FIXTURES  a folder with rsa_private.pem, rsa_public.pem and
                         container.key (made by `vemo container create`)
  VEMO_BINDING_CROSS     a folder where this binding leaves an SM2 key pair,
                         signature and ciphertext and an RSA signature for the
                         other bindings to accept
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import vemo_encrypt as ve
from vemo_encrypt import VemoError

VEMO = os.environ.get("VEMO")
FIXTURES = os.environ.get("VEMO_BINDING_FIXTURES")
CROSS = os.environ.get("VEMO_BINDING_CROSS")

h = bytes.fromhex


def fixture(name: str) -> str:
    return os.path.join(FIXTURES or "", name)


needs_fixtures = unittest.skipUnless(FIXTURES, "VEMO_BINDING_FIXTURES (the container made by the vemo tool) is not set")

RSA: dict = {}


def setUpModule() -> None:
    """One 1024-bit RSA key pair for the tests that need any key."""
    with tempfile.TemporaryDirectory() as folder:
        private_path, public_path = os.path.join(folder, "k.pem"), os.path.join(folder, "k.pub")
        ve.rsa_generate_keypair(1024, private_path, public_path)
        RSA["private"], RSA["public"] = read_text(private_path), read_text(public_path)


def expect(condition: bool, what: str) -> None:
    if not condition:
        raise AssertionError(what)


def read_text(path: str) -> str:
    with open(path, "r", encoding="ascii") as f:
        return f.read()


class Vectors(unittest.TestCase):
    """Published values, each with its source."""

    def test_digests_and_blocks(self) -> None:
        cases = [
            # SM3: the two examples of the SM3 standard's appendix.
            ("sm3 abc", ve.sm3(b"abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"),
            ("sm3 abcd*16", ve.sm3(b"abcd" * 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"),
            # SM4: the worked example of the SM4 standard (key = plaintext).
            (
                "sm4 encrypt",
                ve.sm4_encrypt_block(h("0123456789abcdeffedcba9876543210"), h("0123456789abcdeffedcba9876543210")),
                "681edf34d206965e86b3e94f536e4246",
            ),
            (
                "sm4 decrypt",
                ve.sm4_decrypt_block(h("0123456789abcdeffedcba9876543210"), h("681edf34d206965e86b3e94f536e4246")),
                "0123456789abcdeffedcba9876543210",
            ),
            # The empty message is a message (the library's documented SM3 of "").
            ("sm3 empty", ve.sm3(b""), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"),
            # MD5: RFC 1321, appendix A.5.
            ("md5 empty", ve.md5(b""), "d41d8cd98f00b204e9800998ecf8427e"),
            ("md5 abc", ve.md5(b"abc"), "900150983cd24fb0d6963f7d28e17f72"),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got.hex(), want)

    def test_ciphers_known_answers(self) -> None:
        """The published blocks come first; PKCS#7 adds one block of padding,
        which decryption takes off again."""
        aes_key = h("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        sp_key = h("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
        sp_plain = h(
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"
        )
        cases = [
            # FIPS 197, appendix C.3 (AES-256).
            ("aes ecb", ve.aes_encrypt, ve.aes_decrypt, aes_key, "ecb", None,
             h("00112233445566778899aabbccddeeff"), "8ea2b7ca516745bfeafc49904b496089", 16),
            # SP 800-38A, F.2.5 (CBC-AES256.Encrypt).
            ("aes cbc", ve.aes_encrypt, ve.aes_decrypt, sp_key, "cbc", h("000102030405060708090a0b0c0d0e0f"), sp_plain,
             "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
             "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b", 16),
            # FIPS 81, appendix B, table B1 (DES ECB).
            ("des ecb", ve.des_encrypt, ve.des_decrypt, h("0123456789abcdef"), "ecb", None, b"Now is the time for all ",
             "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", 8),
        ]
        for name, encrypt, decrypt, key, mode, iv, plain, want, block in cases:
            with self.subTest(name):
                ciphertext = encrypt(key, plain, mode, iv)
                self.assertEqual(len(ciphertext), len(plain) + block)
                self.assertEqual(ciphertext[: len(plain)].hex(), want)
                self.assertEqual(decrypt(key, ciphertext, mode, iv), plain)

    def test_base64_rfc4648(self) -> None:
        for plain, text in [(b"", ""), (b"f", "Zg=="), (b"fo", "Zm8="), (b"foo", "Zm9v"), (b"foobar", "Zm9vYmFy")]:
            with self.subTest(plain=plain):
                self.assertEqual(ve.base64_encode(plain), text)
                self.assertEqual(ve.base64_decode(text), plain)
        # As lenient as the library: decoding stops at the first "=" or foreign character.
        self.assertEqual(ve.base64_decode("Zm9v!YmFy"), b"foo")

    def test_library_version(self) -> None:
        self.assertRegex(ve.library_version(), r"^\d+\.\d+\.\d+")


def openssl_sm2() -> str:
    """Why OpenSSL's command-line SM2 cannot be used here, or "" when it can."""
    if not shutil.which("openssl"):
        return "no openssl command"
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run(["openssl", "genpkey", "-algorithm", "SM2", "-out", os.path.join(folder, "k.pem")],
                              capture_output=True)
    return "" if done.returncode == 0 else "this openssl command has no SM2"


class Sm2StandardForms(unittest.TestCase):
    """The standard's SM2: every ciphertext form, raw and DER signatures with
    identities, key files; and both directions with OpenSSL's command line."""

    def test_forms_round_trip_and_convert(self) -> None:
        public, private = ve.sm2_generate_keypair()
        message = b"to a peer that speaks the standard"
        forms = ["der", "c1c3c2", "c1c2c3"]
        for form in forms:
            with self.subTest(form=form):
                ciphertext = ve.sm2_encrypt_standard(public, message, form)
                if form != "der":
                    self.assertEqual(len(ciphertext), len(message) + 97)
                self.assertEqual(ve.sm2_decrypt_standard(private, ciphertext, form), message)
                for other in forms:
                    converted = ve.sm2_convert_ciphertext(ciphertext, form, other)
                    self.assertEqual(ve.sm2_decrypt_standard(private, converted, other), message)
        raw = ve.sm2_encrypt_standard(public, message, "c1c3c2")
        # C1 (65 bytes) || C3 (32) || C2 becomes C1 || C2 || C3.
        self.assertEqual(ve.sm2_convert_ciphertext(raw, "c1c3c2", "c1c2c3"), raw[:65] + raw[97:] + raw[65:97])
        for form, identity in [("der", ve.SM2_DEFAULT_ID), ("raw", "alice@example"), ("der", b"")]:
            with self.subTest(form=form, id=identity):
                signature = ve.sm2_sign_standard(private, message, id=identity, form=form)
                if form == "raw":
                    self.assertEqual(len(signature), 64)
                self.assertTrue(ve.sm2_verify_standard(public, message, signature, id=identity, form=form))
                self.assertFalse(ve.sm2_verify_standard(public, message + b"!", signature, id=identity, form=form))
                self.assertFalse(ve.sm2_verify_standard(public, message, signature, id="someone else", form=form))
        self.assertEqual(len(ve.sm2_user_hash(public)), 32)
        self.assertNotEqual(ve.sm2_user_hash(public), ve.sm2_user_hash(public, "another id"))

    def test_failures_and_their_codes(self) -> None:
        public, private = ve.sm2_generate_keypair()
        other = ve.sm2_generate_keypair()[1]
        ciphertext = ve.sm2_encrypt_standard(public, b"m", "c1c3c2")
        der_signature = ve.sm2_sign_standard(private, b"m")
        cases = [
            ("wrong key", lambda: ve.sm2_decrypt_standard(other, ciphertext, "c1c3c2"), "vemo_sm2_decrypt_standard", -2008),
            ("truncated DER", lambda: ve.sm2_decrypt_standard(private, b"\x30\x10", "der"), "vemo_sm2_decrypt_standard", -2004),
            ("signature DER with bytes after it",
             lambda: ve.sm2_verify_standard(public, b"m", der_signature + b"\0"), "vemo_sm2_verify_standard", -2005),
            ("public key off the curve", lambda: ve.sm2_encrypt_standard(b"\x04" + bytes(64), b"m"), "vemo_sm2_encrypt_standard", -2002),
            ("private key 0", lambda: ve.sm2_sign_standard(bytes(32), b"m", public), "vemo_sm2_sign_standard", -2003),
            ("identity too long", lambda: ve.sm2_sign_standard(private, b"m", id="i" * 8192), "vemo_sm2_sign_standard", -2009),
            ("no key in the file", lambda: ve.sm2_key_read("not a key"), "vemo_sm2_key_read", -2013),
        ]
        for name, call, function, code in cases:
            with self.subTest(name):
                with self.assertRaises(VemoError) as caught:
                    call()
                self.assertEqual((caught.exception.function, caught.exception.code), (function, code))
                self.assertEqual(caught.exception.message, ve.load().vemo_result_text(function.encode(), code).decode())
        self.assertRaises(ValueError, ve.sm2_encrypt_standard, public, b"m", "c3c2c1")

    def test_key_files_round_trip(self) -> None:
        public, private = ve.sm2_generate_keypair()
        raw_public, raw_private = ve.base64_decode(public), ve.base64_decode(private)
        for kind in ["spki-pem", "spki-der", "text"]:
            with self.subTest(kind):
                self.assertEqual(ve.sm2_key_read(ve.sm2_key_write(kind, public)), (raw_public, None))
        for kind in ["pkcs8-pem", "pkcs8-der", "sec1-pem", "sec1-der", "text"]:
            with self.subTest(kind):
                self.assertEqual(ve.sm2_key_read(ve.sm2_key_write(kind, private)), (raw_public, raw_private))
        self.assertTrue(str(ve.sm2_key_write("spki-pem", public)).startswith("-----BEGIN PUBLIC KEY-----\n"))

    def test_openssl_accepts_and_is_accepted(self) -> None:
        reason = openssl_sm2()
        if reason:
            self.skipTest(reason)
        message = b"made by one side, accepted by the other"
        with tempfile.TemporaryDirectory() as folder:
            p = lambda name: os.path.join(folder, name)

            def openssl(*args: str, data: bytes = b"") -> bytes:
                done = subprocess.run(["openssl", *args], input=data, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                return done.stdout

            # An OpenSSL key: read here, and used by both sides.
            openssl("genpkey", "-algorithm", "SM2", "-out", p("key.pem"))
            openssl("pkey", "-in", p("key.pem"), "-pubout", "-out", p("pub.pem"))
            with open(p("key.pem")) as f:
                public, private = ve.sm2_key_read(f.read())
            assert private is not None
            with open(p("pub.pem")) as f:
                self.assertEqual(ve.sm2_key_read(f.read()), (public, None))
            with open(p("msg"), "wb") as f:
                f.write(message)
            distid = "distid:" + ve.SM2_DEFAULT_ID
            # Our DER signature, OpenSSL verifies; OpenSSL's, we verify.
            with open(p("ours.sig"), "wb") as f:
                f.write(ve.sm2_sign_standard(private, message, public))
            openssl("pkeyutl", "-verify", "-pubin", "-inkey", p("pub.pem"), "-rawin", "-in", p("msg"), "-digest", "sm3",
                    "-sigfile", p("ours.sig"), "-pkeyopt", distid)
            theirs = openssl("pkeyutl", "-sign", "-inkey", p("key.pem"), "-rawin", "-in", p("msg"), "-digest", "sm3",
                             "-pkeyopt", distid)
            self.assertTrue(ve.sm2_verify_standard(public, message, theirs))
            # Our DER ciphertext, OpenSSL decrypts; OpenSSL's, we decrypt.
            ours = ve.sm2_encrypt_standard(public, message, "der")
            self.assertEqual(openssl("pkeyutl", "-decrypt", "-inkey", p("key.pem"), data=ours), message)
            theirs = openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", p("pub.pem"), data=message)
            self.assertEqual(ve.sm2_decrypt_standard(private, theirs, "der"), message)
            # A key written here, OpenSSL reads.
            with open(p("ours.pem"), "w") as f:
                f.write(str(ve.sm2_key_write("pkcs8-pem", private)))
            self.assertIn(b"BEGIN PUBLIC KEY", openssl("pkey", "-in", p("ours.pem"), "-pubout"))


class Streaming(unittest.TestCase):
    """Digests and ciphers over data in pieces give the one-shot bytes at
    every split."""

    def test_digests_at_every_split(self) -> None:
        message = bytes(range(200)) + b"abc" * 30
        for name, kind, one_shot in [("sm3", ve.Sm3, ve.sm3), ("md5", ve.Md5, ve.md5)]:
            whole = one_shot(message)
            for split in list(range(0, 70)) + [len(message) - 1, len(message)]:
                with self.subTest(name, split=split):
                    digest = kind().update(message[:split]).update(b"").update(message[split:])
                    self.assertEqual(digest.digest(), whole)
                    self.assertEqual(digest.hexdigest(), whole.hex())  # again, from the result kept
            with self.assertRaises(ValueError):
                digest.update(b"more")

    def test_ciphers_match_the_one_shots(self) -> None:
        sm4_key = h("0123456789abcdeffedcba9876543210")
        iv16, iv8 = ve.random_bytes(16), bytes(8)

        def sm4_model(data: bytes, mode: int) -> bytes:
            # PKCS#7 and the chaining written out over the one-block function.
            padded = data + bytes([16 - len(data) % 16]) * (16 - len(data) % 16)
            out, previous = b"", iv16
            for i in range(0, len(padded), 16):
                block = padded[i : i + 16]
                if mode == ve.CBC:
                    block = bytes(a ^ b for a, b in zip(block, previous))
                previous = ve.sm4_encrypt_block(sm4_key, block)
                out += previous
            return out

        aes_key, des_key = ve.random_bytes(32), ve.random_bytes(8)
        cases = [
            ("sm4", ve.SM4, sm4_key, iv16, lambda d, m: sm4_model(d, m)),
            ("aes", ve.AES256, aes_key, iv16,
             lambda d, m: ve.aes_encrypt(aes_key, d, "cbc" if m == ve.CBC else "ecb", iv16 if m == ve.CBC else None)),
            ("des", ve.DES, des_key, iv8,
             lambda d, m: ve.des_encrypt(des_key, d, "cbc" if m == ve.CBC else "ecb", iv8 if m == ve.CBC else None)),
        ]
        for name, algorithm, key, iv, one_shot in cases:
            for mode in (ve.ECB, ve.CBC):
                use_iv = iv if mode == ve.CBC else None
                for size in (0, 1, 15, 16, 17, 100):
                    data = ve.random_bytes(size)
                    expected = one_shot(data, mode)
                    for split in sorted({0, 1, size // 2, max(size - 1, 0), size}):
                        with self.subTest(name, mode=mode, size=size, split=split):
                            encrypt = ve.Cipher(algorithm, mode, ve.ENCRYPT, key, use_iv)
                            ciphertext = encrypt.update(data[:split]) + encrypt.update(data[split:]) + encrypt.final()
                            self.assertEqual(ciphertext, expected)
                            decrypt = ve.Cipher(algorithm, mode, ve.DECRYPT, key, use_iv)
                            cut = min(split, len(ciphertext))
                            plain = decrypt.update(ciphertext[:cut]) + decrypt.update(ciphertext[cut:]) + decrypt.final()
                            self.assertEqual(plain, data)
        # The SM4 example block is the first block of its ECB stream.
        stream = ve.Cipher(ve.SM4, ve.ECB, ve.ENCRYPT, sm4_key)
        self.assertEqual(stream.update(sm4_key)[:16].hex(), "681edf34d206965e86b3e94f536e4246")

    def test_cipher_failures(self) -> None:
        for name, data in [("no input", b""), ("not whole blocks", bytes(15))]:
            with self.subTest(name):
                decrypt = ve.Cipher(ve.AES256, ve.ECB, ve.DECRYPT, bytes(32))
                decrypt.update(data)
                with self.assertRaises(VemoError) as caught:
                    decrypt.final()
                self.assertEqual((caught.exception.function, caught.exception.code), ("vemo_cipher_final", -1))
                with self.assertRaises(ValueError):  # finished
                    decrypt.update(b"x")
        for call in [
            lambda: ve.Cipher(9, ve.ECB, ve.ENCRYPT, bytes(16)),
            lambda: ve.Cipher(ve.SM4, ve.CBC, ve.ENCRYPT, bytes(16)),  # CBC without an iv
            lambda: ve.Cipher(ve.SM4, ve.ECB, ve.ENCRYPT, bytes(15)),
            lambda: ve.Cipher(ve.DES, ve.CBC, ve.ENCRYPT, bytes(8), bytes(16)),
        ]:
            self.assertRaises(ValueError, call)


class RoundTrips(unittest.TestCase):
    def test_sm2_text_and_raw_keys(self) -> None:
        public, private = ve.sm2_generate_keypair()
        self.assertEqual((len(public), len(private)), (88, 44))
        raw_public, raw_private = ve.base64_decode(public), ve.base64_decode(private)
        for message in [b"m", b"the message" * 100, bytes(range(256))]:
            with self.subTest(size=len(message)):
                ciphertext = ve.sm2_encrypt(public, message)
                self.assertEqual(len(ciphertext), len(message) + 97)
                self.assertEqual(ve.sm2_decrypt(private, ciphertext), message)
                self.assertEqual(ve.sm2_decrypt(raw_private, ve.sm2_encrypt(raw_public, message)), message)
                signature = ve.sm2_sign(message, public, raw_private)
                self.assertEqual(len(signature), 64)
                self.assertTrue(ve.sm2_verify(message, raw_public, signature))
                self.assertTrue(ve.sm2_verify(bytearray(message), public, memoryview(signature)))

    def test_symmetric_every_length(self) -> None:
        for name, encrypt, decrypt, key, iv in [
            ("aes", ve.aes_encrypt, ve.aes_decrypt, ve.random_bytes(32), ve.random_bytes(16)),
            ("des", ve.des_encrypt, ve.des_decrypt, ve.random_bytes(8), bytes(8)),
        ]:
            for mode in ("ecb", "cbc", "CBC"):
                for size in (0, 1, 7, 8, 15, 16, 17, 1000):
                    with self.subTest(name=name, mode=mode, size=size):
                        data = ve.random_bytes(size)
                        use_iv = iv if mode.lower() == "cbc" else None
                        self.assertEqual(decrypt(key, encrypt(key, data, mode, use_iv), mode, use_iv), data)

    def test_rsa_keys_from_files(self) -> None:
        private, public = RSA["private"], RSA["public"]
        data = b"signed data"
        signature = ve.rsa_sign(private, data)
        self.assertEqual(len(signature), 128)
        self.assertTrue(ve.rsa_verify(public, signature, data))
        self.assertTrue(ve.rsa_verify(public.encode(), signature, data))
        for message in [b"", b"x", bytes(117)]:
            with self.subTest(size=len(message)):
                ciphertext = ve.rsa_encrypt(public, message)
                self.assertEqual(len(ciphertext), 128)
                self.assertEqual(ve.rsa_decrypt(private, ciphertext), message)

    def test_base64_and_random(self) -> None:
        for size in (0, 1, 2, 3, 100, 4099):
            data = ve.random_bytes(size)
            self.assertEqual(len(data), size)
            self.assertEqual(ve.base64_decode(ve.base64_encode(data)), data)
        self.assertNotEqual(ve.random_bytes(32), ve.random_bytes(32))


class Failures(unittest.TestCase):
    """Each failure raises VemoError with the C function's name, its code and
    the library's sentence for that code."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.public, cls.private = ve.sm2_generate_keypair()
        cls.ciphertext = ve.sm2_encrypt(cls.public, b"secret")
        cls.other_private = ve.sm2_generate_keypair()[1]

    def test_each_failure_and_its_code(self) -> None:
        off_curve = b"\x04" + bytes(64)
        garbage_pem = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"
        cases = [
            ("sm2 decrypt, wrong key", lambda: ve.sm2_decrypt(self.other_private, self.ciphertext), "vemo_sm2_decrypt", -17),
            ("sm2 decrypt, damaged", lambda: ve.sm2_decrypt(self.private, self.ciphertext[:-1] + bytes([self.ciphertext[-1] ^ 1])), "vemo_sm2_decrypt", -17),
            ("sm2 decrypt, too short", lambda: ve.sm2_decrypt(self.private, bytes(50)), "vemo_sm2_decrypt", 1),
            ("sm2 decrypt, no message", lambda: ve.sm2_decrypt(self.private, self.ciphertext[:97]), "vemo_sm2_decrypt", -15),
            ("sm2 encrypt, key off the curve", lambda: ve.sm2_encrypt(off_curve, b"m"), "vemo_sm2_encrypt", -14),
            ("sm2 encrypt, empty message", lambda: ve.sm2_encrypt(self.public, b""), "vemo_sm2_encrypt", -4),
            ("sm2 sign, empty message", lambda: ve.sm2_sign(b"", self.public, self.private), "SM2_sign", 100),
            ("sm2 verify, key off the curve", lambda: ve.sm2_verify(b"m", off_curve, bytes(range(64))), "SM2_verify", -25),
            ("aes decrypt, not whole blocks", lambda: ve.aes_decrypt(bytes(32), bytes(15), "ecb"), "Aes_decrypt", -1),
            ("aes cbc decrypt, empty", lambda: ve.aes_decrypt(bytes(32), b"", "cbc", bytes(16)), "Aes_decryptCBC", -1),
            ("des decrypt, empty", lambda: ve.des_decrypt(bytes(8), b"", "ecb"), "Des_decrypt", -1),
            ("des cbc decrypt, not whole blocks", lambda: ve.des_decrypt(bytes(8), bytes(9), "cbc", bytes(8)), "Des_decryptCBC", -1),
            ("rsa sign, no key", lambda: ve.rsa_sign(garbage_pem, b"d"), "vemo_rsa_sign", -1),
            ("rsa encrypt, empty key", lambda: ve.rsa_encrypt("", b"d"), "vemo_rsa_encrypt", -1),
            ("rsa encrypt, no key", lambda: ve.rsa_encrypt(garbage_pem, b"d"), "vemo_rsa_encrypt", -2),
            ("rsa encrypt, too long", lambda: ve.rsa_encrypt(RSA["public"], bytes(118)), "vemo_rsa_encrypt", -1),
            ("rsa decrypt, empty key", lambda: ve.rsa_decrypt("", bytes(128)), "vemo_rsa_decrypt", -3),
            ("rsa decrypt, no key", lambda: ve.rsa_decrypt(garbage_pem, bytes(128)), "vemo_rsa_decrypt", -2),
            ("rsa keygen, no folder", lambda: ve.rsa_generate_keypair(1024, "/nonexistent/a", "/nonexistent/b"), "Gen_rsa_keypair", -1),
            ("rsa decrypt, not one block", lambda: ve.rsa_decrypt(RSA["private"], bytes(127)), "vemo_rsa_decrypt", -1),
            ("container, no file", lambda: ve.Container("/nonexistent/container.key"), "vemo_container_open", -1),
        ]
        for name, call, function, code in cases:
            with self.subTest(name):
                with self.assertRaises(VemoError) as caught:
                    call()
                error = caught.exception
                self.assertEqual((error.function, error.code), (function, code))
                sentence = ve.load().vemo_result_text(function.encode(), code).decode()
                self.assertEqual(error.message, sentence)
                self.assertTrue(sentence)
                self.assertIn(sentence, str(error))

    def test_arguments_refused_before_any_call(self) -> None:
        cases = [
            (ValueError, lambda: ve.sm2_encrypt(bytes(64), b"m")),
            (ValueError, lambda: ve.sm2_sign(b"m", self.public, bytes(31))),
            (ValueError, lambda: ve.sm4_encrypt_block(bytes(15), bytes(16))),
            (ValueError, lambda: ve.aes_encrypt(bytes(31), b"d", "ecb")),
            (ValueError, lambda: ve.aes_encrypt(bytes(32), b"d", "cbc")),  # CBC without an iv
            (ValueError, lambda: ve.aes_encrypt(bytes(32), b"d", "ecb", bytes(16))),
            (ValueError, lambda: ve.aes_encrypt(bytes(32), b"d", "ctr", bytes(16))),
            (ValueError, lambda: ve.des_encrypt(bytes(8), b"d", "cbc", b"\1" * 8)),
            (ValueError, lambda: ve.random_bytes(-1)),
            (TypeError, lambda: ve.md5("text")),
        ]
        for index, (kind, call) in enumerate(cases):
            with self.subTest(case=index):
                self.assertRaises(kind, call)


class BadSignatures(unittest.TestCase):
    def test_sm2_and_rsa_give_false(self) -> None:
        public, private = ve.sm2_generate_keypair()
        message = b"message"
        signature = ve.sm2_sign(message, public, private)
        flipped = bytes([signature[0] ^ 1]) + signature[1:]
        for name, msg, sig in [
            ("altered message", b"massage", signature),
            ("altered signature", message, flipped),
            ("r = 0", message, bytes(32) + signature[32:]),
            ("s = 0", message, signature[:32] + bytes(32)),
            ("r = s = n", message, h("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123") * 2),
            ("short", message, signature[:63]),
            ("other key", message, ve.sm2_sign(message, *ve.sm2_generate_keypair())),
        ]:
            with self.subTest(name):
                self.assertIs(ve.sm2_verify(msg, public, sig), False)
        rsa_private, rsa_public = RSA["private"], RSA["public"]
        rsa_signature = ve.rsa_sign(rsa_private, message)
        self.assertIs(ve.rsa_verify(rsa_public, rsa_signature, b"massage"), False)
        self.assertIs(ve.rsa_verify(rsa_public, rsa_signature[:-1] + bytes([rsa_signature[-1] ^ 1]), message), False)
        self.assertIs(ve.rsa_verify(rsa_public, rsa_signature[:-1], message), False)


@needs_fixtures
class ContainerFromTheTool(unittest.TestCase):
    """A container written by `vemo container create` opens, and its keys work."""

    def test_open_and_use(self) -> None:
        public_file = read_text(fixture("rsa_public.pem"))
        private_file = read_text(fixture("rsa_private.pem"))
        with ve.Container(fixture("container.key")) as container:
            self.assertEqual(container.public_pem, public_file)
            self.assertEqual(container.private_pem, private_file)
            info = container.info
            self.assertEqual(len(info), 390)
            self.assertEqual(int.from_bytes(info[126:130], "little"), len(public_file))
            self.assertEqual(int.from_bytes(info[130:134], "little"), len(private_file))
            signature = ve.rsa_sign(container.private_pem, b"data")
            self.assertTrue(ve.rsa_verify(public_file, signature, b"data"))
            self.assertEqual(ve.rsa_decrypt(container.private_pem, ve.rsa_encrypt(container.public_pem, b"k")), b"k")
        with self.assertRaises(ValueError):
            container.public_pem
        container.close()  # a second close does nothing

    def test_damaged_container_refused(self) -> None:
        with open(fixture("container.key"), "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0xFF
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "damaged.key")
            with open(path, "wb") as f:
                f.write(data)
            with self.assertRaises(VemoError) as caught:
                ve.Container(path)
        self.assertEqual((caught.exception.function, caught.exception.code), ("vemo_container_open", -1))


@needs_fixtures
class Threads(unittest.TestCase):
    def test_concurrent_calls(self) -> None:
        public, private = ve.sm2_generate_keypair()
        key, iv = ve.random_bytes(32), ve.random_bytes(16)
        container = ve.Container(fixture("container.key"))
        self.addCleanup(container.close)
        expected_pem = read_text(fixture("rsa_public.pem"))
        failures = []
        rounds = 20
        message_of = lambda seed, round_: f"thread {seed} round {round_}".encode()
        # The digests each thread must see, computed before any thread runs.
        digests = {message_of(s, r): ve.sm3(message_of(s, r)) for s in range(8) for r in range(rounds)}

        def work(seed: int) -> None:
            try:
                for round_ in range(rounds):
                    message = message_of(seed, round_)
                    expect(ve.sm3(message) == digests[message], "sm3")
                    expect(ve.sm2_decrypt(private, ve.sm2_encrypt(public, message)) == message, "sm2 round trip")
                    expect(ve.sm2_verify(message, public, ve.sm2_sign(message, public, private)), "sm2 signature")
                    expect(ve.aes_decrypt(key, ve.aes_encrypt(key, message, "cbc", iv), "cbc", iv) == message, "aes")
                    expect(ve.base64_decode(ve.base64_encode(message)) == message, "base64")
                    expect(container.public_pem == expected_pem, "container public key")
            except Exception as error:  # reported by the main thread
                failures.append(f"thread {seed}: {error!r}")

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


@needs_fixtures
@unittest.skipUnless(VEMO, "VEMO (the vemo tool) is not set")
class AcceptedByTheTool(unittest.TestCase):
    """What this binding makes, the vemo tool accepts; the files are left in
    VEMO_BINDING_CROSS for the other bindings' tests."""

    def test_sm2_and_rsa(self) -> None:
        folder = CROSS or tempfile.mkdtemp(prefix="vemo-cross-")
        os.makedirs(folder, exist_ok=True)
        public, private = ve.sm2_generate_keypair()
        message = b"made by the Python binding\n"
        files = {
            "message.bin": message,
            "sm2_public.txt": public.encode(),
            "sm2_private.txt": private.encode(),
            "sm2_signature.bin": ve.sm2_sign(message, public, private),
            "sm2_ciphertext.bin": ve.sm2_encrypt(public, message),
            "rsa_signature.bin": ve.rsa_sign(read_text(fixture("rsa_private.pem")), message),
            # The standard's forms: a DER signature (default identity), a DER ciphertext.
            "sm2_standard_signature.der": ve.sm2_sign_standard(private, message),
            "sm2_standard_ciphertext.der": ve.sm2_encrypt_standard(public, message, "der"),
        }
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        p = lambda name: os.path.join(folder, name)
        runs = [
            ([VEMO, "sm2", "verify", "--pub", p("sm2_public.txt"), "--sig", p("sm2_signature.bin"), "--in", p("message.bin")], None),
            ([VEMO, "sm2", "decrypt", "--priv", p("sm2_private.txt"), "--in", p("sm2_ciphertext.bin")], message),
            ([VEMO, "rsa", "verify", "--pub", fixture("rsa_public.pem"), "--sig", p("rsa_signature.bin"), "--in", p("message.bin")], None),
        ]
        for command, output in runs:
            with self.subTest(" ".join(command[1:3])):
                done = subprocess.run(command, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                if output is not None:
                    self.assertEqual(done.stdout, output)


if __name__ == "__main__":
    unittest.main()
