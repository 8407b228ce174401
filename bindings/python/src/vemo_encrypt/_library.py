"""Finding and loading the shared library, and the C declarations the binding uses.

Every function the binding calls is listed in ``DECLARATIONS`` with its C
types; nothing else of the library is reached.  All of them take and return
plain C types (pointers, ``size_t`` and ``int32_t``), so the binding works with
any build of the library, whatever C++ compiler built it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Dict, List, Optional, Tuple

ENVIRONMENT_VARIABLE = "VEMO_ENCRYPT_LIBRARY"

_p = ctypes.c_void_p
_size = ctypes.c_size_t
_size_p = ctypes.POINTER(ctypes.c_size_t)
_i32 = ctypes.c_int32
_i32_p = ctypes.POINTER(ctypes.c_int32)
_str = ctypes.c_char_p

# name: (result type, argument types). Only plain C functions: the ones the
# header declares for C callers.
DECLARATIONS: Dict[str, Tuple[object, List[object]]] = {
    # Conventions of the C interface.
    "vemo_version": (_str, []),
    "vemo_result_text": (_str, [_str, _i32]),
    # Base64.
    "vemo_base64_encode": (_i32, [_p, _size, _p, _size, _size_p]),
    "vemo_base64_decode": (_i32, [_p, _size, _p, _size, _size_p]),
    # SM2.
    "vemo_sm2_gen_keypair": (_i32, [_p, _size, _p, _size]),
    "vemo_sm2_encrypt": (_i32, [_p, _p, _size, _p, _size, _size_p]),
    "vemo_sm2_decrypt": (_i32, [_p, _p, _size, _p, _size, _size_p]),
    "SM2_sign": (_i32, [_p, _i32, _p, _p, _p]),
    "SM2_verify": (_i32, [_p, _i32, _p, _p]),
    # SM4 blocks.
    "SM4_encrypt": (_i32, [_p, _p, _p]),
    "SM4_decrypt": (_i32, [_p, _p, _p]),
    # RSA, random bytes.
    "Gen_rsa_keypair": (_i32, [_i32, _str, _str]),
    "vemo_rsa_sign": (_i32, [_p, _size, _p, _size, _p, _size, _size_p]),
    "vemo_rsa_verify": (_i32, [_p, _size, _p, _size, _p, _size]),
    "vemo_rsa_encrypt": (_i32, [_p, _size, _p, _size, _p, _size, _size_p]),
    "vemo_rsa_decrypt": (_i32, [_p, _size, _p, _size, _p, _size, _size_p]),
    "Gen_rand_key": (_i32, [_p, _i32]),
    # AES-256 and DES, whole buffers.
    "Aes_encrypt": (_i32, [_p, _p, _i32, _p, _i32_p]),
    "Aes_decrypt": (_i32, [_p, _p, _i32, _p, _i32_p]),
    "Aes_encryptCBC": (_i32, [_p, _i32, _p, _p, _p, _i32_p]),
    "Aes_decryptCBC": (_i32, [_p, _i32, _p, _p, _p, _i32_p]),
    "Des_encrypt": (_i32, [_p, _p, _i32, _p, _i32_p]),
    "Des_decrypt": (_i32, [_p, _p, _i32, _p, _i32_p]),
    "Des_encryptCBC": (_i32, [_p, _p, _i32, _p, _i32_p]),
    "Des_decryptCBC": (_i32, [_p, _p, _i32, _p, _i32_p]),
    # The key container.
    "vemo_container_open": (_i32, [_str, ctypes.POINTER(_p)]),
    "vemo_container_info": (_i32, [_p, _p]),
    "vemo_container_public_pem": (_i32, [_p, _p, _size, _size_p]),
    "vemo_container_private_pem": (_i32, [_p, _p, _size, _size_p]),
    "vemo_container_close": (None, [_p]),
    # Digests of data given in pieces.
    "vemo_sm3_new": (_p, []),
    "vemo_sm3_update": (_i32, [_p, _p, _size]),
    "vemo_sm3_final": (_i32, [_p, _p, _size, _size_p]),
    "vemo_sm3_free": (None, [_p]),
    "vemo_md5_new": (_p, []),
    "vemo_md5_update": (_i32, [_p, _p, _size]),
    "vemo_md5_final": (_i32, [_p, _p, _size, _size_p]),
    "vemo_md5_free": (None, [_p]),
    # SM2 in the standard's forms: ciphertext forms, DER signatures with a
    # signer identity, key files.
    "vemo_sm2_encrypt_standard": (_i32, [_p, _size, ctypes.c_int, _p, _size, _p, _size, _size_p]),
    "vemo_sm2_decrypt_standard": (_i32, [_p, _size, ctypes.c_int, _p, _size, _p, _size, _size_p]),
    "vemo_sm2_convert_ciphertext": (_i32, [ctypes.c_int, ctypes.c_int, _p, _size, _p, _size, _size_p]),
    "vemo_sm2_sign_standard": (
        _i32,
        [_p, _size, _p, _size, _p, _size, _p, _size, ctypes.c_int, _p, _size, _size_p],
    ),
    "vemo_sm2_verify_standard": (_i32, [_p, _size, _p, _size, _p, _size, ctypes.c_int, _p, _size]),
    "vemo_sm2_user_hash": (_i32, [_p, _size, _p, _size, _p]),
    "vemo_sm2_key_read": (_i32, [_p, _size, ctypes.POINTER(ctypes.c_int), _p, _p]),
    "vemo_sm2_key_write": (_i32, [ctypes.c_int, _p, _size, _p, _size, _size_p]),
    # Cipher contexts: SM4, AES-256 and DES in ECB and CBC, PKCS#7 padding.
    "vemo_cipher_new": (_p, [ctypes.c_int, ctypes.c_int, ctypes.c_int, _p, _p]),
    "vemo_cipher_update": (_i32, [_p, _p, _size, _p, _size, _size_p]),
    "vemo_cipher_final": (_i32, [_p, _p, _size, _size_p]),
    "vemo_cipher_free": (None, [_p]),
}


def _candidates() -> List[str]:
    """The names tried, in order, when no path is given."""
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        return [override]
    if sys.platform == "win32":
        return ["vemo_encrypt.dll"]
    names = []
    found = ctypes.util.find_library("vemo_encrypt")
    if found:
        names.append(found)
    if sys.platform == "darwin":
        names += ["libvemo_encrypt.1.dylib", "libvemo_encrypt.dylib"]
    else:
        names += ["libvemo_encrypt.so.1", "libvemo_encrypt.so"]
    return names


class Library:
    """The loaded library with every declared function bound to its C types."""

    def __init__(self, path: str) -> None:
        # CDLL is the C calling convention (__cdecl), the library's on every
        # platform, 32-bit Windows included. A full path on Windows also finds
        # the DLLs that sit beside it (libcrypto), since Python 3.8 loads with
        # the DLL's own folder in the search.
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, (result, arguments) in DECLARATIONS.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                raise OSError(f"{path} has no function {name}: not a vemo_encrypt library with its C interface") from None
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)

    def __getattr__(self, name: str) -> Any:
        # The functions are set per instance above; this tells type checkers
        # so, and names what is missing.
        raise AttributeError(f"vemo_encrypt: no declaration of {name}")


_lock = threading.Lock()
_loaded: Optional[Library] = None


def load(path: Optional[str] = None) -> Library:
    """Loads the library (once per process) and returns it.

    ``path`` names the file; without it, the ``VEMO_ENCRYPT_LIBRARY``
    environment variable, then the installed names (``vemo_encrypt.dll`` on
    Windows, ``libvemo_encrypt.so.1`` elsewhere) are tried. A later call with a
    different path loads that file and makes it the one used.
    """
    global _loaded
    with _lock:
        if _loaded is not None and (path is None or path == _loaded.path):
            return _loaded
        errors = []
        for candidate in [path] if path else _candidates():
            try:
                _loaded = Library(candidate)
                return _loaded
            except OSError as error:
                errors.append(f"{candidate}: {error}")
        raise OSError(
            "vemo_encrypt: the shared library could not be loaded ("
            + "; ".join(errors)
            + f"); set {ENVIRONMENT_VARIABLE} to its path"
        )
