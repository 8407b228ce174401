"""The C interface from Python's ctypes, as a language other than C++ reaches
it: the library loaded by its path (the first argument), the C forms called
with plain types, a size query and then the room it asked for."""
import ctypes
import sys
import unittest

LIB = None
c_size_p = ctypes.POINTER(ctypes.c_size_t)


def load(path):
    lib = ctypes.CDLL(path)
    lib.vemo_version.restype = ctypes.c_char_p
    lib.vemo_result_text.restype = ctypes.c_char_p
    lib.vemo_result_text.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    lib.vemo_base64_encode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, c_size_p]
    lib.vemo_base64_decode.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, c_size_p]
    lib.vemo_sm2_gen_keypair.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
    for name in ("vemo_sm2_encrypt", "vemo_sm2_decrypt"):
        getattr(lib, name).argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                       ctypes.c_size_t, c_size_p]
    lib.vemo_sm3_new.restype = ctypes.c_void_p
    lib.vemo_sm3_update.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.vemo_sm3_final.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, c_size_p]
    lib.vemo_sm3_free.argtypes = [ctypes.c_void_p]
    return lib


def call_with_room(fn, *args):
    """A size query with a null buffer, then the call with that room."""
    needed = ctypes.c_size_t(0)
    code = fn(*args, None, 0, ctypes.byref(needed))
    if code != -1000:  # VEMO_ROOM_TOO_SMALL
        raise AssertionError(f"a size query gave {code}")
    buf = ctypes.create_string_buffer(needed.value)
    length = ctypes.c_size_t(0)
    code = fn(*args, buf, needed.value, ctypes.byref(length))
    return code, buf.raw[:length.value]


class CInterface(unittest.TestCase):
    def test_version_and_result_text(self):
        self.assertRegex(LIB.vemo_version().decode(), r"^\d+\.\d+\.\d+$")
        self.assertIn(b"room", LIB.vemo_result_text(b"vemo_sm2_encrypt", -1000))

    def test_base64_both_ways(self):
        code, text = call_with_room(LIB.vemo_base64_encode, b"foobar", 6)
        self.assertEqual((code, text), (0, b"Zm9vYmFy"))
        code, data = call_with_room(LIB.vemo_base64_decode, b"Zm9vYmE=", 8)
        self.assertEqual((code, data), (0, b"fooba"))

    def test_sm2_key_pair_encrypt_decrypt(self):
        pub_text, pri_text = ctypes.create_string_buffer(89), ctypes.create_string_buffer(45)
        self.assertEqual(LIB.vemo_sm2_gen_keypair(pub_text, 89, pri_text, 45), 0)
        _, pub = call_with_room(LIB.vemo_base64_decode, pub_text.value, 88)
        _, pri = call_with_room(LIB.vemo_base64_decode, pri_text.value, 44)
        self.assertEqual((len(pub), len(pri)), (65, 32))
        message = b"from Python, zero bytes \x00 included"
        code, cipher = call_with_room(LIB.vemo_sm2_encrypt, pub, message, len(message))
        self.assertEqual((code, len(cipher)), (0, len(message) + 97))
        code, back = call_with_room(LIB.vemo_sm2_decrypt, pri, cipher, len(cipher))
        self.assertEqual((code, back), (0, message))
        damaged = cipher[:-1] + bytes([cipher[-1] ^ 1])
        out, length = ctypes.create_string_buffer(len(message)), ctypes.c_size_t(0)
        self.assertEqual(LIB.vemo_sm2_decrypt(pri, damaged, len(damaged), out, len(message), ctypes.byref(length)),
                         -17)

    def test_sm3_of_the_empty_message(self):
        ctx = LIB.vemo_sm3_new()
        self.assertTrue(ctx)
        digest, length = ctypes.create_string_buffer(32), ctypes.c_size_t(0)
        self.assertEqual(LIB.vemo_sm3_update(ctx, b"", 0), 0)
        self.assertEqual(LIB.vemo_sm3_final(ctx, digest, 32, ctypes.byref(length)), 0)
        LIB.vemo_sm3_free(ctx)
        self.assertEqual(digest.raw.hex(), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b")


if __name__ == "__main__":
    LIB = load(sys.argv.pop(1))
    unittest.main(verbosity=2)
