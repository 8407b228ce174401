"""vemo_encrypt from Python: SM2, SM3, SM4, RSA, AES-256, DES, MD5, random bytes,
Base64 and key containers, over the library's C interface.

Bytes go in and come out; key texts (SM2 Base64 keys, RSA PEM) and Base64 are
``str``. Every failure the library reports raises :class:`VemoError`, which
carries the C function's name, its result code and the library's own sentence
for it; a signature that does not verify is no failure: the verify functions
return ``False``. Arguments the library cannot take at all (a key of the wrong
size, an unknown mode) raise ``ValueError`` or ``TypeError`` before any call.

The shared library is found by its installed name, or by the path in the
``VEMO_ENCRYPT_LIBRARY`` environment variable, or by :func:`load`.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Callable, Optional, Tuple, Union

from ._library import ENVIRONMENT_VARIABLE, Library, load

__all__ = [
    "ENVIRONMENT_VARIABLE",
    "ROOM_TOO_SMALL",
    "AES256",
    "CBC",
    "Cipher",
    "Container",
    "DECRYPT",
    "DES",
    "ECB",
    "ENCRYPT",
    "Md5",
    "SM4",
    "Sm3",
    "VemoError",
    "aes_decrypt",
    "aes_encrypt",
    "base64_decode",
    "base64_encode",
    "des_decrypt",
    "des_encrypt",
    "library_version",
    "load",
    "md5",
    "random_bytes",
    "rsa_decrypt",
    "rsa_encrypt",
    "rsa_generate_keypair",
    "rsa_sign",
    "rsa_verify",
    "SM2_DEFAULT_ID",
    "sm2_convert_ciphertext",
    "sm2_decrypt",
    "sm2_decrypt_standard",
    "sm2_encrypt",
    "sm2_encrypt_standard",
    "sm2_generate_keypair",
    "sm2_key_read",
    "sm2_key_write",
    "sm2_sign",
    "sm2_sign_standard",
    "sm2_user_hash",
    "sm2_verify",
    "sm2_verify_standard",
    "sm3",
    "sm4_decrypt_block",
    "sm4_encrypt_block",
]

__version__ = "1.0.0"

#: Algorithms, modes and directions of :class:`Cipher` (the C interface's values).
SM4, AES256, DES = 1, 2, 3
ECB, CBC = 1, 2
DECRYPT, ENCRYPT = 0, 1

#: The C interface's "room too small" code. The binding sizes its buffers
#: itself, so callers never see it.
ROOM_TOO_SMALL = -1000

Bytes = Union[bytes, bytearray, memoryview]
Key = Union[str, Bytes]

_INT32_MAX = 2**31 - 1

# SM2_verify's codes for a signature that is well formed as arguments but does
# not verify: r or s out of range, r + s = 0, the sum point at infinity, a
# mismatch. Its other codes (a bad argument, a public key off the curve) are
# failures.
_SM2_NOT_VERIFIED = frozenset({-20, -21, -23, -28, -30})


class VemoError(Exception):
    """A failure reported by the library.

    Attributes:
        code: the result code of the C function.
        function: the name of the C function that returned it.
        message: the library's sentence for that code.
    """

    def __init__(self, function: str, code: int, message: str) -> None:
        super().__init__(f"{function}: {message} (code {code})")
        self.function = function
        self.code = code
        self.message = message


def _lib() -> Library:
    return load()


def _raise(function: str, code: int) -> None:
    text = _lib().vemo_result_text(function.encode("ascii"), code)
    raise VemoError(function, code, text.decode("utf-8", "replace") if text else f"result code {code}")


def _check(function: str, code: int) -> None:
    if code != 0:
        _raise(function, code)


def _bytes(value: Bytes, what: str) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{what} must be bytes, not {type(value).__name__}")


def _text(value: Union[str, Bytes], what: str) -> bytes:
    if isinstance(value, str):
        return value.encode("utf-8")
    return _bytes(value, what)


def _sized(function: str, call: "Callable[[ctypes.Array[ctypes.c_char], int, ctypes.c_size_t], int]", room: int, secret: bool = False) -> bytes:
    """Runs a C function of the (buffer, room, &length) convention: first with
    ``room`` bytes, and once more with the size the library asks for when that
    was too little."""
    for _ in range(2):
        buffer = ctypes.create_string_buffer(max(room, 1))
        length = ctypes.c_size_t(0)
        code = call(buffer, room, length)
        if code == ROOM_TOO_SMALL and length.value > room:
            room = length.value
            continue
        try:
            _check(function, code)
            return buffer.raw[: length.value]
        finally:
            if secret:
                ctypes.memset(buffer, 0, len(buffer))
    _raise(function, ROOM_TOO_SMALL)
    raise AssertionError("unreachable")


def _fixed(value: Key, size: int, what: str) -> bytes:
    """An SM2 key as raw bytes: its Base64 text decoded, or the bytes as given."""
    raw = base64_decode(value) if isinstance(value, str) else _bytes(value, what)
    if len(raw) != size:
        raise ValueError(f"{what} must be {size} bytes (or their Base64 text), not {len(raw)}")
    return raw


def _limit(data: bytes, limit: int, what: str) -> None:
    if len(data) > limit:
        raise ValueError(f"{what} of {len(data)} bytes is more than the library takes ({limit})")


# ---- library -----------------------------------------------------------------


def library_version() -> str:
    """The version text of the loaded library."""
    return _lib().vemo_version().decode("utf-8", "replace")


# ---- Base64 --------------------------------------------------------------------


def base64_encode(data: Bytes) -> str:
    """Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks)."""
    data = _bytes(data, "data")
    lib = _lib()
    room = 4 * ((len(data) + 2) // 3) + 1
    out = _sized("vemo_base64_encode", lambda b, r, n: lib.vemo_base64_encode(data, len(data), b, r, ctypes.byref(n)), room)
    return out.decode("ascii")


def base64_decode(text: Union[str, Bytes]) -> bytes:
    """Decodes Base64 as leniently as the library does: up to the first "=",
    the first character outside the alphabet, or the end."""
    raw = _text(text, "text")
    lib = _lib()
    room = 3 * (len(raw) // 4) + 3
    return _sized("vemo_base64_decode", lambda b, r, n: lib.vemo_base64_decode(raw, len(raw), b, r, ctypes.byref(n)), room)


# ---- SM2 -----------------------------------------------------------------------


def sm2_generate_keypair() -> Tuple[str, str]:
    """A new SM2 key pair as ``(public_text, private_text)``: the Base64 texts of
    the 65-byte public key and the 32-byte private key (88 and 44 characters)."""
    public = ctypes.create_string_buffer(89)
    private = ctypes.create_string_buffer(45)
    try:
        _check("vemo_sm2_gen_keypair", _lib().vemo_sm2_gen_keypair(public, len(public), private, len(private)))
        return public.value.decode("ascii"), private.value.decode("ascii")
    finally:
        ctypes.memset(private, 0, len(private))


def sm2_encrypt(public_key: Key, message: Bytes) -> bytes:
    """SM2 encryption to ``C1 || C2 || C3`` (97 bytes longer than the message).
    The key is its Base64 text or its 65 raw bytes."""
    key = _fixed(public_key, 65, "public_key")
    message = _bytes(message, "message")
    lib = _lib()
    return _sized(
        "vemo_sm2_encrypt",
        lambda b, r, n: lib.vemo_sm2_encrypt(key, message, len(message), b, r, ctypes.byref(n)),
        len(message) + 97,
    )


def sm2_decrypt(private_key: Key, ciphertext: Bytes) -> bytes:
    """SM2 decryption of ``C1 || C2 || C3``. The key is its Base64 text or its 32
    raw bytes."""
    key = _fixed(private_key, 32, "private_key")
    ciphertext = _bytes(ciphertext, "ciphertext")
    lib = _lib()
    return _sized(
        "vemo_sm2_decrypt",
        lambda b, r, n: lib.vemo_sm2_decrypt(key, ciphertext, len(ciphertext), b, r, ctypes.byref(n)),
        max(len(ciphertext) - 97, 0),
        secret=True,
    )


def sm2_sign(message: Bytes, public_key: Key, private_key: Key) -> bytes:
    """The 64-byte SM2 signature ``r || s`` of a message (the signer's public key
    enters the digest)."""
    message = _bytes(message, "message")
    _limit(message, _INT32_MAX, "message")
    public = _fixed(public_key, 65, "public_key")
    private = _fixed(private_key, 32, "private_key")
    signature = ctypes.create_string_buffer(64)
    _check("SM2_sign", _lib().SM2_sign(message, len(message), public, private, signature))
    return signature.raw


def sm2_verify(message: Bytes, public_key: Key, signature: Bytes) -> bool:
    """True when ``signature`` is a valid SM2 signature of ``message`` under
    ``public_key``; False when it is not (a signature of other than 64 bytes
    included). A public key off the curve or an empty message raises."""
    message = _bytes(message, "message")
    _limit(message, _INT32_MAX, "message")
    public = _fixed(public_key, 65, "public_key")
    signature = _bytes(signature, "signature")
    if len(signature) != 64:
        return False
    code = _lib().SM2_verify(message, len(message), public, signature)
    if code in _SM2_NOT_VERIFIED:
        return False
    _check("SM2_verify", code)
    return True


# ---- SM2 in the standard's forms ----------------------------------------------
#
# SM2 as the standard writes it, for peers that speak it (OpenSSL's SM2 among
# them), next to the library's own variant above: ciphertexts as DER
# ("der", what OpenSSL writes), C1 || C3 || C2 ("c1c3c2") or C1 || C2 || C3
# ("c1c2c3"); signatures over SM3(Z || M) with the signer's identity, as r || s
# ("raw") or DER ("der"); keys converted to and from key files.

#: The identity a peer uses when it names none.
SM2_DEFAULT_ID = "1234567812345678"

_CIPHERTEXT_FORMS = {"der": 1, "c1c3c2": 2, "c1c2c3": 3}
_SIGNATURE_FORMS = {"raw": 1, "der": 2}
_KEY_FILES = {
    "spki-der": 1,
    "spki-pem": 2,
    "pkcs8-der": 3,
    "pkcs8-pem": 4,
    "sec1-der": 5,
    "sec1-pem": 6,
    "text": 7,
}
_SM2_SIGNATURE_INVALID = -2010


def _form(forms: dict, value: str, what: str) -> int:
    try:
        return int(forms[value.lower()])
    except (KeyError, AttributeError):
        raise ValueError(f"{what} must be one of {', '.join(forms)}, not {value!r}") from None


def _standard_key(value: Key, sizes: Tuple[int, ...], what: str) -> bytes:
    """A key for the standard forms: raw bytes (a public key 65 or 33 bytes, a
    private key 32) or the library's Base64 key text."""
    raw = base64_decode(value) if isinstance(value, str) else _bytes(value, what)
    if len(raw) not in sizes:
        raise ValueError(f"{what} must be {' or '.join(map(str, sizes))} bytes (or their Base64 text), not {len(raw)}")
    return raw


def _identity(value: Union[str, Bytes]) -> bytes:
    return _text(value, "id")


def sm2_encrypt_standard(public_key: Key, message: Bytes, form: str = "der") -> bytes:
    """SM2 encryption as the standard writes it, in the given ciphertext form
    ("der", "c1c3c2" or "c1c2c3"); the public key 65 or 33 bytes or its text."""
    key = _standard_key(public_key, (65, 33), "public_key")
    message = _bytes(message, "message")
    code = _form(_CIPHERTEXT_FORMS, form, "form")
    lib = _lib()
    return _sized(
        "vemo_sm2_encrypt_standard",
        lambda b, r, n: lib.vemo_sm2_encrypt_standard(key, len(key), code, message, len(message), b, r, ctypes.byref(n)),
        len(message) + 116,
    )


def sm2_decrypt_standard(private_key: Key, ciphertext: Bytes, form: str = "der") -> bytes:
    """The message of a ciphertext in the given form (C1 plain or compressed)."""
    key = _standard_key(private_key, (32,), "private_key")
    ciphertext = _bytes(ciphertext, "ciphertext")
    code = _form(_CIPHERTEXT_FORMS, form, "form")
    lib = _lib()
    return _sized(
        "vemo_sm2_decrypt_standard",
        lambda b, r, n: lib.vemo_sm2_decrypt_standard(key, len(key), code, ciphertext, len(ciphertext), b, r, ctypes.byref(n)),
        len(ciphertext),
        secret=True,
    )


def sm2_convert_ciphertext(ciphertext: Bytes, from_form: str, to_form: str) -> bytes:
    """The same ciphertext in another form (read as strictly as by decryption)."""
    ciphertext = _bytes(ciphertext, "ciphertext")
    source = _form(_CIPHERTEXT_FORMS, from_form, "from_form")
    target = _form(_CIPHERTEXT_FORMS, to_form, "to_form")
    lib = _lib()
    return _sized(
        "vemo_sm2_convert_ciphertext",
        lambda b, r, n: lib.vemo_sm2_convert_ciphertext(source, target, ciphertext, len(ciphertext), b, r, ctypes.byref(n)),
        len(ciphertext) + 20,
    )


def sm2_sign_standard(
    private_key: Key,
    message: Bytes,
    public_key: Optional[Key] = None,
    id: Union[str, Bytes] = SM2_DEFAULT_ID,
    form: str = "der",
) -> bytes:
    """The standard's SM2 signature over SM3(Z || M), Z with the signer's
    identity; ``form`` "der" or "raw" (r || s). Without ``public_key`` the
    library derives it from the private key."""
    private = _standard_key(private_key, (32,), "private_key")
    public = None if public_key is None else _standard_key(public_key, (65, 33), "public_key")
    message = _bytes(message, "message")
    identity = _identity(id)
    code = _form(_SIGNATURE_FORMS, form, "form")
    lib = _lib()
    return _sized(
        "vemo_sm2_sign_standard",
        lambda b, r, n: lib.vemo_sm2_sign_standard(
            private, len(private), public, len(public or b""), identity, len(identity), message, len(message),
            code, b, r, ctypes.byref(n)),
        72,
    )


def sm2_verify_standard(
    public_key: Key,
    message: Bytes,
    signature: Bytes,
    id: Union[str, Bytes] = SM2_DEFAULT_ID,
    form: str = "der",
) -> bool:
    """True when ``signature`` (in the given form) is the standard's SM2
    signature of ``message`` for the identity and key; False when it is not.
    A malformed DER signature, a bad key or an identity too long raises."""
    key = _standard_key(public_key, (65, 33), "public_key")
    message = _bytes(message, "message")
    signature = _bytes(signature, "signature")
    identity = _identity(id)
    code = _form(_SIGNATURE_FORMS, form, "form")
    result = _lib().vemo_sm2_verify_standard(
        key, len(key), identity, len(identity), message, len(message), code, signature, len(signature))
    if result == _SM2_SIGNATURE_INVALID:
        return False
    _check("vemo_sm2_verify_standard", result)
    return True


def sm2_user_hash(public_key: Key, id: Union[str, Bytes] = SM2_DEFAULT_ID) -> bytes:
    """Z, the 32-byte hash of the identity, the curve and the public key."""
    key = _standard_key(public_key, (65, 33), "public_key")
    identity = _identity(id)
    out = ctypes.create_string_buffer(32)
    _check("vemo_sm2_user_hash", _lib().vemo_sm2_user_hash(key, len(key), identity, len(identity), out))
    return out.raw


def sm2_key_read(key_file: Union[str, Bytes]) -> Tuple[bytes, Optional[bytes]]:
    """An SM2 key from a key file in any form the library knows (PEM, DER,
    hex, key text) as ``(public_key, private_key)``: the 65-byte public key
    (derived for a private key) and the 32-byte private key, or None for a
    public key file."""
    data = _text(key_file, "key_file")
    is_private = ctypes.c_int(0)
    public = ctypes.create_string_buffer(65)
    private = ctypes.create_string_buffer(32)
    try:
        _check("vemo_sm2_key_read", _lib().vemo_sm2_key_read(data, len(data), ctypes.byref(is_private), public, private))
        return public.raw, (private.raw if is_private.value else None)
    finally:
        ctypes.memset(private, 0, len(private))


def sm2_key_write(kind: str, key: Key) -> Union[str, bytes]:
    """A key file for a key: ``kind`` "spki-pem", "spki-der" (public key),
    "pkcs8-pem", "pkcs8-der", "sec1-pem", "sec1-der" (private key) or "text"
    (either). PEM and key text come back as ``str``, DER as ``bytes``."""
    code = _form(_KEY_FILES, kind, "kind")
    raw = _standard_key(key, (65, 33, 32), "key")
    lib = _lib()
    out = _sized(
        "vemo_sm2_key_write",
        lambda b, r, n: lib.vemo_sm2_key_write(code, raw, len(raw), b, r, ctypes.byref(n)),
        512,
        secret=len(raw) == 32,
    )
    return out if kind.lower().endswith("-der") else out.decode("ascii")


# ---- SM3, SM4, MD5 ------------------------------------------------------------


class _Digest:
    """A digest over data given in pieces, as hashlib's objects are used."""

    _prefix = ""
    digest_size = 0

    def __init__(self, data: Bytes = b"") -> None:
        self._lock = threading.Lock()
        self._lib = _lib()
        self._context = getattr(self._lib, self._prefix + "new")()
        if not self._context:
            raise MemoryError(f"{self._prefix}new returned no context")
        self._result: Optional[bytes] = None
        if data:
            self.update(data)

    def update(self, data: Bytes) -> "_Digest":
        """Adds data (any size, empty included); returns the object itself."""
        data = _bytes(data, "data")
        with self._lock:
            if self._result is not None:
                raise ValueError("the digest is already final")
            _check(self._prefix + "update", getattr(self._lib, self._prefix + "update")(self._context, data, len(data)))
        return self

    def digest(self) -> bytes:
        """The digest of everything added (further calls give it again)."""
        with self._lock:
            if self._result is None:
                out = ctypes.create_string_buffer(self.digest_size)
                length = ctypes.c_size_t(0)
                final = self._prefix + "final"
                _check(final, getattr(self._lib, final)(self._context, out, len(out), ctypes.byref(length)))
                self._result = out.raw[: length.value]
                self._release()
            return self._result

    def hexdigest(self) -> str:
        return self.digest().hex()

    def _release(self) -> None:
        if self._context:
            getattr(self._lib, self._prefix + "free")(self._context)
            self._context = None

    def __del__(self) -> None:
        if getattr(self, "_context", None):
            self._release()


class Sm3(_Digest):
    """SM3 over data given in pieces: ``Sm3().update(a).update(b).digest()``.
    The empty message is a message."""

    _prefix = "vemo_sm3_"
    digest_size = 32


class Md5(_Digest):
    """MD5 over data given in pieces."""

    _prefix = "vemo_md5_"
    digest_size = 16


def sm3(data: Bytes) -> bytes:
    """The 32-byte SM3 digest (of any size, the empty message included)."""
    return Sm3(data).digest()


def _sm4(function: str, key: Bytes, block: Bytes) -> bytes:
    key = _bytes(key, "key")
    block = _bytes(block, "block")
    if len(key) != 16 or len(block) != 16:
        raise ValueError("SM4 takes a 16-byte key and a 16-byte block")
    out = ctypes.create_string_buffer(16)
    _check(function, getattr(_lib(), function)(key, block, out))
    return out.raw


def sm4_encrypt_block(key: Bytes, block: Bytes) -> bytes:
    """One 16-byte block encrypted with SM4 under a 16-byte key."""
    return _sm4("SM4_encrypt", key, block)


def sm4_decrypt_block(key: Bytes, block: Bytes) -> bytes:
    """One 16-byte block decrypted with SM4 under a 16-byte key."""
    return _sm4("SM4_decrypt", key, block)


def md5(data: Bytes) -> bytes:
    """The 16-byte MD5 digest."""
    return Md5(data).digest()


def random_bytes(count: int) -> bytes:
    """``count`` bytes from the library's random generator."""
    if not 0 <= count <= _INT32_MAX:
        raise ValueError("count must be between 0 and 2**31 - 1")
    out = ctypes.create_string_buffer(max(count, 1))
    _check("Gen_rand_key", _lib().Gen_rand_key(out, count))
    return out.raw[:count]


# ---- AES-256 and DES -----------------------------------------------------------


def _symmetric(name: str, encrypt: bool, key: Bytes, data: Bytes, mode: str, iv: Optional[Bytes]) -> bytes:
    block, key_size = (16, 32) if name == "Aes" else (8, 8)
    key = _bytes(key, "key")
    data = _bytes(data, "data")
    if len(key) != key_size:
        raise ValueError(f"the key must be {key_size} bytes, not {len(key)}")
    mode = mode.lower()
    if mode not in ("ecb", "cbc"):
        raise ValueError(f"mode must be 'ecb' or 'cbc', not {mode!r}")
    if mode == "cbc":
        # No silent all-zero IV: CBC needs one given (bytes(16) asks for
        # the zero IV explicitly).
        if iv is None:
            raise ValueError("CBC mode needs an iv")
        iv = _bytes(iv, "iv")
        if len(iv) != block:
            raise ValueError(f"the iv must be {block} bytes, not {len(iv)}")
        if name == "Des" and iv != bytes(8):
            raise ValueError("the DES CBC one-shot functions use the all-zero IV only: give iv=bytes(8), or use Cipher(DES, CBC, ...)")
    elif iv is not None:
        raise ValueError("ECB mode takes no iv")
    _limit(data, _INT32_MAX - 2 * block, "data")
    function = f"{name}_{'en' if encrypt else 'de'}crypt{'CBC' if mode == 'cbc' else ''}"
    lib = _lib()
    out = ctypes.create_string_buffer(len(data) + block)
    length = ctypes.c_int32(0)
    try:
        if name == "Aes" and mode == "cbc":
            code = getattr(lib, function)(data, len(data), key, iv, out, ctypes.byref(length))
        else:
            code = getattr(lib, function)(key, data, len(data), out, ctypes.byref(length))
        _check(function, code)
        return out.raw[: length.value]
    finally:
        if not encrypt:
            ctypes.memset(out, 0, len(out))


def aes_encrypt(key: Bytes, data: Bytes, mode: str = "cbc", iv: Optional[Bytes] = None) -> bytes:
    """AES-256 encryption with PKCS#7 padding, mode "cbc" (a 16-byte iv needed)
    or "ecb"."""
    return _symmetric("Aes", True, key, data, mode, iv)


def aes_decrypt(key: Bytes, data: Bytes, mode: str = "cbc", iv: Optional[Bytes] = None) -> bytes:
    """AES-256 decryption with PKCS#7 padding, mode "cbc" or "ecb"."""
    return _symmetric("Aes", False, key, data, mode, iv)


def des_encrypt(key: Bytes, data: Bytes, mode: str = "cbc", iv: Optional[Bytes] = None) -> bytes:
    """Single-DES encryption with PKCS#7 padding, mode "cbc" (the library's
    all-zero IV, given as ``iv=bytes(8)``) or "ecb"."""
    return _symmetric("Des", True, key, data, mode, iv)


def des_decrypt(key: Bytes, data: Bytes, mode: str = "cbc", iv: Optional[Bytes] = None) -> bytes:
    """Single-DES decryption with PKCS#7 padding, mode "cbc" or "ecb"."""
    return _symmetric("Des", False, key, data, mode, iv)


_CIPHER_SIZES = {SM4: (16, 16), AES256: (32, 16), DES: (8, 8)}  # key, block


class Cipher:
    """SM4, AES-256 or DES in ECB or CBC mode with PKCS#7 padding over data
    given in pieces: ``update`` returns the bytes ready so far, ``final`` the
    rest (and checks the padding when decrypting). The bytes are those of the
    one-shot functions for the whole data. CBC needs an IV of one block.

    >>> c = Cipher(SM4, CBC, ENCRYPT, key, iv)
    >>> ciphertext = c.update(part1) + c.update(part2) + c.final()
    """

    def __init__(self, algorithm: int, mode: int, direction: int, key: Bytes, iv: Optional[Bytes] = None) -> None:
        if algorithm not in _CIPHER_SIZES:
            raise ValueError("algorithm must be SM4, AES256 or DES")
        if mode not in (ECB, CBC):
            raise ValueError("mode must be ECB or CBC")
        if direction not in (ENCRYPT, DECRYPT):
            raise ValueError("direction must be ENCRYPT or DECRYPT")
        key_size, self.block_size = _CIPHER_SIZES[algorithm]
        key = _bytes(key, "key")
        if len(key) != key_size:
            raise ValueError(f"the key must be {key_size} bytes, not {len(key)}")
        if mode == CBC:
            if iv is None:
                raise ValueError("CBC mode needs an iv")
            iv = _bytes(iv, "iv")
            if len(iv) != self.block_size:
                raise ValueError(f"the iv must be {self.block_size} bytes, not {len(iv)}")
        elif iv is not None:
            raise ValueError("ECB mode takes no iv")
        self._lock = threading.Lock()
        self._lib = _lib()
        self._secret = direction == DECRYPT
        self._context = self._lib.vemo_cipher_new(algorithm, mode, direction, key, iv)
        if not self._context:
            raise VemoError(
                "vemo_cipher_new",
                -1,
                "no context: no memory, or a cipher this OpenSSL cannot provide (single DES needs OpenSSL's legacy provider)",
            )

    def update(self, data: Bytes) -> bytes:
        """Takes data (any size) and returns every whole block ready."""
        data = _bytes(data, "data")
        with self._lock:
            context = self._open()
            return _sized(
                "vemo_cipher_update",
                lambda b, r, n: self._lib.vemo_cipher_update(context, data, len(data), b, r, ctypes.byref(n)),
                len(data) + self.block_size,
                self._secret,
            )

    def final(self) -> bytes:
        """The last block (encryption: with its padding; decryption: the padding
        checked and removed). The context is released afterwards."""
        with self._lock:
            context = self._open()
            try:
                return _sized(
                    "vemo_cipher_final",
                    lambda b, r, n: self._lib.vemo_cipher_final(context, b, r, ctypes.byref(n)),
                    self.block_size,
                    self._secret,
                )
            finally:
                self._release()

    def _open(self) -> int:
        if not self._context:
            raise ValueError("the cipher is finished")
        return self._context

    def _release(self) -> None:
        if self._context:
            self._lib.vemo_cipher_free(self._context)
            self._context = None

    def __del__(self) -> None:
        if getattr(self, "_context", None):
            self._release()


# ---- RSA -----------------------------------------------------------------------


def rsa_generate_keypair(bits: int, private_path: str, public_path: str) -> None:
    """A new RSA key pair (exponent 65537; ``bits`` <= 0 selects 2048) written as
    PKCS#1 PEM files; the private one is created readable by its owner only
    on POSIX systems."""
    _check("Gen_rsa_keypair", _lib().Gen_rsa_keypair(bits, private_path.encode(), public_path.encode()))


def rsa_sign(private_pem: Union[str, Bytes], data: Bytes) -> bytes:
    """The RSASSA-PKCS1-v1_5 signature with SHA-256 of ``data``."""
    pem = _text(private_pem, "private_pem")
    data = _bytes(data, "data")
    lib = _lib()
    return _sized(
        "vemo_rsa_sign", lambda b, r, n: lib.vemo_rsa_sign(pem, len(pem), data, len(data), b, r, ctypes.byref(n)), 512
    )


def rsa_verify(public_pem: Union[str, Bytes], signature: Bytes, data: Bytes) -> bool:
    """True when ``signature`` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of
    ``data``. The library answers a key text that holds no public key the same
    way as a mismatch, so that too gives False."""
    pem = _text(public_pem, "public_pem")
    signature = _bytes(signature, "signature")
    data = _bytes(data, "data")
    return _lib().vemo_rsa_verify(pem, len(pem), signature, len(signature), data, len(data)) == 0


def rsa_encrypt(public_pem: Union[str, Bytes], data: Bytes) -> bytes:
    """RSAES-PKCS1-v1_5 encryption of at most the key size less 11 bytes."""
    pem = _text(public_pem, "public_pem")
    data = _bytes(data, "data")
    lib = _lib()
    return _sized(
        "vemo_rsa_encrypt",
        lambda b, r, n: lib.vemo_rsa_encrypt(pem, len(pem), data, len(data), b, r, ctypes.byref(n)),
        512,
    )


def rsa_decrypt(private_pem: Union[str, Bytes], ciphertext: Bytes) -> bytes:
    """RSAES-PKCS1-v1_5 decryption of one block of exactly the key's size."""
    pem = _text(private_pem, "private_pem")
    ciphertext = _bytes(ciphertext, "ciphertext")
    lib = _lib()
    return _sized(
        "vemo_rsa_decrypt",
        lambda b, r, n: lib.vemo_rsa_decrypt(pem, len(pem), ciphertext, len(ciphertext), b, r, ctypes.byref(n)),
        max(len(ciphertext), 1),
        secret=True,
    )


# ---- key container -----------------------------------------------------------


class Container:
    """A key container opened from a file (``None``: ``private.key`` in the
    current folder): its 390-byte information block and its two RSA keys as
    PEM text. Close it with :meth:`close` or use it in a ``with`` block; the
    methods may be called from several threads."""

    def __init__(self, path: Optional[str] = None) -> None:
        self._lock = threading.Lock()
        self._handle = ctypes.c_void_p(None)
        code = _lib().vemo_container_open(path.encode() if path is not None else None, ctypes.byref(self._handle))
        _check("vemo_container_open", code)

    def _open_handle(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the container is closed")
        return self._handle

    @property
    def info(self) -> bytes:
        """The 390-byte information block (lengths in the host's byte order)."""
        with self._lock:
            out = ctypes.create_string_buffer(390)
            _check("vemo_container_info", _lib().vemo_container_info(self._open_handle(), out))
            return out.raw

    def _pem(self, function: str, secret: bool) -> str:
        lib = _lib()
        with self._lock:
            handle = self._open_handle()
            call = getattr(lib, function)
            return _sized(function, lambda b, r, n: call(handle, b, r, ctypes.byref(n)), 4096, secret).decode("ascii")

    @property
    def public_pem(self) -> str:
        """The public key's PEM text."""
        return self._pem("vemo_container_public_pem", False)

    @property
    def private_pem(self) -> str:
        """The private key's PEM text ("" when the container has none)."""
        return self._pem("vemo_container_private_pem", True)

    def close(self) -> None:
        """Releases the container (a second close does nothing)."""
        with self._lock:
            if self._handle:
                _lib().vemo_container_close(self._handle)
                self._handle = ctypes.c_void_p(None)

    def __enter__(self) -> "Container":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            self.close()
