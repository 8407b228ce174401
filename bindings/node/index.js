'use strict';
// vemo_encrypt from Node.js: SM2, SM3, SM4, RSA, AES-256, DES, MD5, random
// bytes, Base64 and key containers over the library's C interface, through
// koffi. Buffers in and out (any Uint8Array is taken); key texts (SM2 Base64
// keys, RSA PEM) and Base64 as strings. Every failure the library reports
// throws VemoError with the C function's name, its code and the library's
// sentence; a signature that does not verify gives false. Arguments the
// library cannot take at all (a key of the wrong size, CBC without an IV)
// throw TypeError or RangeError before any call.
//
// The library is loaded on first use from the path in VEMO_ENCRYPT_LIBRARY,
// a path given to load(), or its installed name (vemo_encrypt.dll on Windows,
// libvemo_encrypt.so.1 elsewhere).

const koffi = require('koffi');

const ROOM_TOO_SMALL = -1000;

// Every C function the binding calls, with its C types (the C calling
// convention, __cdecl, the library's everywhere). Only these are reached, and
// all take plain C types.
const DECLARATIONS = [
  'const char *vemo_version()',
  'const char *vemo_result_text(const char *function_name, int32_t code)',
  'int32_t vemo_base64_encode(const void *data, size_t count, _Out_ void *text, size_t room, _Out_ size_t *length)',
  'int32_t vemo_base64_decode(const void *text, size_t count, _Out_ void *data, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_gen_keypair(_Out_ void *public_text, size_t public_room, _Out_ void *private_text, size_t private_room)',
  'int32_t vemo_sm2_encrypt(const void *public_key, const void *message, size_t count, _Out_ void *output, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_decrypt(const void *private_key, const void *ciphertext, size_t count, _Out_ void *output, size_t room, _Out_ size_t *length)',
  'int32_t SM2_sign(const void *message, int32_t count, const void *public_key, const void *private_key, _Out_ void *signature)',
  'int32_t SM2_verify(const void *message, int32_t count, const void *public_key, const void *signature)',
  'int32_t SM4_encrypt(const void *key, const void *input, _Out_ void *output)',
  'int32_t SM4_decrypt(const void *key, const void *input, _Out_ void *output)',
  'int32_t Gen_rand_key(_Out_ void *buffer, int32_t count)',
  'int32_t Gen_rsa_keypair(int32_t bits, const char *private_path, const char *public_path)',
  'int32_t vemo_rsa_sign(const void *pem, size_t pem_length, const void *data, size_t count, _Out_ void *signature, size_t room, _Out_ size_t *length)',
  'int32_t vemo_rsa_verify(const void *pem, size_t pem_length, const void *signature, size_t signature_length, const void *data, size_t count)',
  'int32_t vemo_rsa_encrypt(const void *pem, size_t pem_length, const void *input, size_t count, _Out_ void *output, size_t room, _Out_ size_t *length)',
  'int32_t vemo_rsa_decrypt(const void *pem, size_t pem_length, const void *input, size_t count, _Out_ void *output, size_t room, _Out_ size_t *length)',
  'int32_t Aes_encrypt(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Aes_decrypt(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Aes_encryptCBC(const void *input, int32_t count, const void *key, const void *iv, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Aes_decryptCBC(const void *input, int32_t count, const void *key, const void *iv, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Des_encrypt(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Des_decrypt(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Des_encryptCBC(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t Des_decryptCBC(const void *key, const void *input, int32_t count, _Out_ void *output, _Out_ int32_t *length)',
  'int32_t vemo_container_open(const char *path, _Out_ vemo_container **container)',
  'int32_t vemo_container_info(const vemo_container *container, _Out_ void *info)',
  'int32_t vemo_container_public_pem(const vemo_container *container, _Out_ void *text, size_t room, _Out_ size_t *length)',
  'int32_t vemo_container_private_pem(const vemo_container *container, _Out_ void *text, size_t room, _Out_ size_t *length)',
  'void vemo_container_close(vemo_container *container)',
  'int32_t vemo_sm2_encrypt_standard(const void *public_key, size_t public_key_length, int format, const void *message, size_t count, _Out_ void *out, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_decrypt_standard(const void *private_key, size_t private_key_length, int format, const void *ciphertext, size_t count, _Out_ void *out, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_convert_ciphertext(int from, int to, const void *ciphertext, size_t count, _Out_ void *out, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_sign_standard(const void *private_key, size_t private_key_length, const void *public_key, size_t public_key_length, const void *id, size_t id_length, const void *message, size_t count, int format, _Out_ void *out, size_t room, _Out_ size_t *length)',
  'int32_t vemo_sm2_verify_standard(const void *public_key, size_t public_key_length, const void *id, size_t id_length, const void *message, size_t count, int format, const void *signature, size_t signature_length)',
  'int32_t vemo_sm2_user_hash(const void *public_key, size_t public_key_length, const void *id, size_t id_length, _Out_ void *z)',
  'int32_t vemo_sm2_key_read(const void *key, size_t key_length, _Out_ int *is_private, _Out_ void *public_key, _Out_ void *private_key)',
  'int32_t vemo_sm2_key_write(int kind, const void *key, size_t key_length, _Out_ void *out, size_t room, _Out_ size_t *length)',
  'vemo_sm3 *vemo_sm3_new()',
  'int32_t vemo_sm3_update(vemo_sm3 *context, const void *data, size_t count)',
  'int32_t vemo_sm3_final(vemo_sm3 *context, _Out_ void *digest, size_t room, _Out_ size_t *length)',
  'void vemo_sm3_free(vemo_sm3 *context)',
  'vemo_md5 *vemo_md5_new()',
  'int32_t vemo_md5_update(vemo_md5 *context, const void *data, size_t count)',
  'int32_t vemo_md5_final(vemo_md5 *context, _Out_ void *digest, size_t room, _Out_ size_t *length)',
  'void vemo_md5_free(vemo_md5 *context)',
  'vemo_cipher *vemo_cipher_new(int algorithm, int mode, int encrypt, const void *key, const void *iv)',
  'int32_t vemo_cipher_update(vemo_cipher *context, const void *input, size_t count, _Out_ void *output, size_t room, _Out_ size_t *written)',
  'int32_t vemo_cipher_final(vemo_cipher *context, _Out_ void *output, size_t room, _Out_ size_t *written)',
  'void vemo_cipher_free(vemo_cipher *context)',
];

for (const name of ['vemo_container', 'vemo_sm3', 'vemo_md5', 'vemo_cipher']) koffi.opaque(name);

let loaded = null;

/** Loads the library from a path (otherwise VEMO_ENCRYPT_LIBRARY, then the installed name, on first use). */
function load(path) {
  if (loaded && (path == null || path === loaded.path)) return loaded;
  const file = path || process.env.VEMO_ENCRYPT_LIBRARY ||
      (process.platform === 'win32' ? 'vemo_encrypt.dll' : 'libvemo_encrypt.so.1');
  const library = koffi.load(file);
  const functions = { path: file };
  for (const declaration of DECLARATIONS) {
    const fn = library.func(declaration);
    functions[fn.info.name] = fn;
  }
  loaded = functions;
  return loaded;
}

function lib() {
  return loaded || load();
}

/** A failure reported by the library. */
class VemoError extends Error {
  constructor(fn, code, sentence) {
    super(`${fn}: ${sentence} (code ${code})`);
    this.name = 'VemoError';
    /** The C function that failed. */
    this.function = fn;
    /** Its result code. */
    this.code = code;
    /** The library's sentence for that code. */
    this.sentence = sentence;
  }
}

/** The library's sentence for a code of the named C function. */
function resultText(fn, code) {
  return lib().vemo_result_text(fn, code) || `result code ${code}`;
}

function check(fn, code) {
  if (code !== 0) throw new VemoError(fn, code, resultText(fn, code));
}

function bytes(value, name) {
  if (value instanceof Uint8Array) return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`${name} must be a Buffer or Uint8Array`);
}

// A pointer for empty input too: some functions refuse a null one.
function pointer(buffer) {
  return buffer.length === 0 ? Buffer.alloc(1) : buffer;
}

function text(value, name) {
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  return bytes(value, name);
}

// Runs a function of the (buffer, room, &length) convention with room bytes,
// and once more with the size the library asks for when that was too little.
// A secret result's buffer is wiped once copied.
function sized(fn, call, room, secret = false) {
  for (let attempt = 0; attempt < 2; ++attempt) {
    const buffer = Buffer.alloc(Math.max(room, 1));
    const length = [0];
    const code = call(buffer, room, length);
    const needed = Number(length[0]);
    if (code === ROOM_TOO_SMALL && needed > room) {
      room = needed;
      continue;
    }
    try {
      check(fn, code);
      return Buffer.from(buffer.subarray(0, needed));
    } finally {
      if (secret) buffer.fill(0);
    }
  }
  throw new VemoError(fn, ROOM_TOO_SMALL, resultText(fn, ROOM_TOO_SMALL));
}

function fixed(key, size, name) {
  const raw = typeof key === 'string' ? base64Decode(key) : bytes(key, name);
  if (raw.length !== size) throw new RangeError(`${name} must be ${size} bytes (or their Base64 text), not ${raw.length}`);
  return raw;
}

function limit(data, max, name) {
  if (data.length > max) throw new RangeError(`${name} is longer than the library takes`);
}

const INT32_MAX = 2 ** 31 - 1;

// SM2_verify's codes for a signature that does not verify (r or s out of
// range, r + s = 0, the sum point at infinity, a mismatch); its other codes
// are failures.
const SM2_NOT_VERIFIED = new Set([-20, -21, -23, -28, -30]);

/** The version text of the loaded library. */
function libraryVersion() {
  return lib().vemo_version();
}

// ---- Base64 --------------------------------------------------------------

/** Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). */
function base64Encode(data) {
  const input = bytes(data, 'data');
  const l = lib();
  return sized('vemo_base64_encode', (b, r, n) => l.vemo_base64_encode(pointer(input), input.length, b, r, n),
    4 * Math.ceil(input.length / 3) + 1).toString('ascii');
}

/** Decodes Base64 as leniently as the library: up to the first "=", the first character outside the alphabet, or the end. */
function base64Decode(value) {
  const input = text(value, 'text');
  const l = lib();
  return sized('vemo_base64_decode', (b, r, n) => l.vemo_base64_decode(pointer(input), input.length, b, r, n),
    3 * Math.floor(input.length / 4) + 3);
}

// ---- SM2 -----------------------------------------------------------------

/** A new SM2 key pair as its key texts: { publicKey (88 characters), privateKey (44) }. */
function sm2GenerateKeyPair() {
  const publicText = Buffer.alloc(89);
  const privateText = Buffer.alloc(45);
  try {
    check('vemo_sm2_gen_keypair', lib().vemo_sm2_gen_keypair(publicText, 89, privateText, 45));
    return { publicKey: publicText.toString('ascii', 0, 88), privateKey: privateText.toString('ascii', 0, 44) };
  } finally {
    privateText.fill(0);
  }
}

/** SM2 encryption to C1 || C2 || C3 (97 bytes longer than the message); the key is its text or its 65 bytes. */
function sm2Encrypt(publicKey, message) {
  const key = fixed(publicKey, 65, 'publicKey');
  const input = bytes(message, 'message');
  const l = lib();
  return sized('vemo_sm2_encrypt', (b, r, n) => l.vemo_sm2_encrypt(key, pointer(input), input.length, b, r, n),
    input.length + 97);
}

/** SM2 decryption of C1 || C2 || C3; the key is its text or its 32 bytes. */
function sm2Decrypt(privateKey, ciphertext) {
  const key = fixed(privateKey, 32, 'privateKey');
  const input = bytes(ciphertext, 'ciphertext');
  const l = lib();
  return sized('vemo_sm2_decrypt', (b, r, n) => l.vemo_sm2_decrypt(key, pointer(input), input.length, b, r, n),
    Math.max(input.length - 97, 0), true);
}

/** The 64-byte SM2 signature r || s of a message (the signer's public key enters the digest). */
function sm2Sign(message, publicKey, privateKey) {
  const input = bytes(message, 'message');
  limit(input, INT32_MAX, 'message');
  const signature = Buffer.alloc(64);
  check('SM2_sign', lib().SM2_sign(pointer(input), input.length, fixed(publicKey, 65, 'publicKey'),
    fixed(privateKey, 32, 'privateKey'), signature));
  return signature;
}

/** True when signature is a valid SM2 signature of message; false when it is not (one of other than 64 bytes included). */
function sm2Verify(message, publicKey, signature) {
  const input = bytes(message, 'message');
  limit(input, INT32_MAX, 'message');
  const key = fixed(publicKey, 65, 'publicKey');
  const sig = bytes(signature, 'signature');
  if (sig.length !== 64) return false;
  const code = lib().SM2_verify(pointer(input), input.length, key, sig);
  if (SM2_NOT_VERIFIED.has(code)) return false;
  check('SM2_verify', code);
  return true;
}

// ---- SM2 in the standard's forms -------------------------------------------
// SM2 as the standard writes it, for peers that speak it (OpenSSL's SM2 among
// them), beside the library's own variant above: ciphertexts 'der' (what
// OpenSSL writes), 'c1c3c2' or 'c1c2c3'; signatures over SM3(Z || M) with the
// signer's identity, 'der' or 'raw' (r || s); key files read and written.

const SM2_DEFAULT_ID = '1234567812345678';
const CIPHERTEXT_FORMS = { der: 1, c1c3c2: 2, c1c2c3: 3 };
const SIGNATURE_FORMS = { raw: 1, der: 2 };
const KEY_FILES = { 'spki-der': 1, 'spki-pem': 2, 'pkcs8-der': 3, 'pkcs8-pem': 4, 'sec1-der': 5, 'sec1-pem': 6, text: 7 };
const SM2_SIGNATURE_INVALID = -2010;

function form(forms, value, name) {
  const code = forms[String(value).toLowerCase()];
  if (!code) throw new RangeError(`${name} must be one of ${Object.keys(forms).join(', ')}, not ${value}`);
  return code;
}

// A key for the standard forms: raw bytes (public 65 or 33, private 32) or the library's key text.
function standardKey(key, sizes, name) {
  const raw = typeof key === 'string' ? base64Decode(key) : bytes(key, name);
  if (!sizes.includes(raw.length)) throw new RangeError(`${name} must be ${sizes.join(' or ')} bytes (or their Base64 text), not ${raw.length}`);
  return raw;
}

/** SM2 encryption as the standard writes it, in the given ciphertext form. */
function sm2EncryptStandard(publicKey, message, format = 'der') {
  const key = standardKey(publicKey, [65, 33], 'publicKey');
  const input = bytes(message, 'message');
  const code = form(CIPHERTEXT_FORMS, format, 'format');
  return sized('vemo_sm2_encrypt_standard',
    (b, r, n) => lib().vemo_sm2_encrypt_standard(key, key.length, code, pointer(input), input.length, b, r, n), input.length + 116);
}

/** The message of a ciphertext in the given form (C1 plain or compressed). */
function sm2DecryptStandard(privateKey, ciphertext, format = 'der') {
  const key = standardKey(privateKey, [32], 'privateKey');
  const input = bytes(ciphertext, 'ciphertext');
  const code = form(CIPHERTEXT_FORMS, format, 'format');
  return sized('vemo_sm2_decrypt_standard',
    (b, r, n) => lib().vemo_sm2_decrypt_standard(key, key.length, code, pointer(input), input.length, b, r, n), input.length, true);
}

/** The same ciphertext in another form. */
function sm2ConvertCiphertext(ciphertext, fromFormat, toFormat) {
  const input = bytes(ciphertext, 'ciphertext');
  const from = form(CIPHERTEXT_FORMS, fromFormat, 'fromFormat');
  const to = form(CIPHERTEXT_FORMS, toFormat, 'toFormat');
  return sized('vemo_sm2_convert_ciphertext',
    (b, r, n) => lib().vemo_sm2_convert_ciphertext(from, to, pointer(input), input.length, b, r, n), input.length + 20);
}

/** The standard's SM2 signature; options: publicKey (derived when left out), id, format ('der' or 'raw'). */
function sm2SignStandard(privateKey, message, { publicKey = null, id = SM2_DEFAULT_ID, format = 'der' } = {}) {
  const key = standardKey(privateKey, [32], 'privateKey');
  const pub = publicKey == null ? null : standardKey(publicKey, [65, 33], 'publicKey');
  const input = bytes(message, 'message');
  const identity = text(id, 'id');
  const code = form(SIGNATURE_FORMS, format, 'format');
  return sized('vemo_sm2_sign_standard', (b, r, n) => lib().vemo_sm2_sign_standard(key, key.length, pub, pub ? pub.length : 0,
    pointer(identity), identity.length, pointer(input), input.length, code, b, r, n), 72);
}

/** True when the signature (in the given form) is valid for the message, identity and key; false when it is not. */
function sm2VerifyStandard(publicKey, message, signature, { id = SM2_DEFAULT_ID, format = 'der' } = {}) {
  const key = standardKey(publicKey, [65, 33], 'publicKey');
  const input = bytes(message, 'message');
  const sig = bytes(signature, 'signature');
  const identity = text(id, 'id');
  const code = lib().vemo_sm2_verify_standard(key, key.length, pointer(identity), identity.length, pointer(input), input.length,
    form(SIGNATURE_FORMS, format, 'format'), pointer(sig), sig.length);
  if (code === SM2_SIGNATURE_INVALID) return false;
  check('vemo_sm2_verify_standard', code);
  return true;
}

/** Z, the 32-byte hash of the identity, the curve and the public key. */
function sm2UserHash(publicKey, id = SM2_DEFAULT_ID) {
  const key = standardKey(publicKey, [65, 33], 'publicKey');
  const identity = text(id, 'id');
  const z = Buffer.alloc(32);
  check('vemo_sm2_user_hash', lib().vemo_sm2_user_hash(key, key.length, pointer(identity), identity.length, z));
  return z;
}

/** An SM2 key from a key file (PEM, DER, hex, key text): { publicKey (65 bytes), privateKey (32 bytes or null) }. */
function sm2KeyRead(keyFile) {
  const input = text(keyFile, 'keyFile');
  const isPrivate = [0];
  const publicKey = Buffer.alloc(65);
  const privateKey = Buffer.alloc(32);
  try {
    check('vemo_sm2_key_read', lib().vemo_sm2_key_read(pointer(input), input.length, isPrivate, publicKey, privateKey));
    return { publicKey, privateKey: isPrivate[0] ? Buffer.from(privateKey) : null };
  } finally {
    privateKey.fill(0);
  }
}

/** A key file for a key: PEM and key text as strings, DER as a Buffer. */
function sm2KeyWrite(kind, key) {
  const code = form(KEY_FILES, kind, 'kind');
  const raw = standardKey(key, [65, 33, 32], 'key');
  const out = sized('vemo_sm2_key_write', (b, r, n) => lib().vemo_sm2_key_write(code, raw, raw.length, b, r, n), 512, raw.length === 32);
  return String(kind).toLowerCase().endsWith('-der') ? out : out.toString('ascii');
}

// ---- SM3, SM4, MD5, random bytes -------------------------------------------

// Contexts a program forgot to finish or close are released when collected.
const finalizer = new FinalizationRegistry(([free, handle]) => lib()[free](handle));

/** A digest over data given in pieces, as node:crypto's Hash is used. */
class Digest {
  constructor(prefix, size) {
    this._prefix = prefix;
    this._size = size;
    this._handle = lib()[`${prefix}new`]();
    if (!this._handle) throw new Error(`${prefix}new returned no context`);
    this._result = null;
    finalizer.register(this, [`${prefix}free`, this._handle], this);
  }

  /** Adds data (any size, empty included); returns the object itself. */
  update(data) {
    const input = bytes(data, 'data');
    if (this._result) throw new Error('the digest is already final');
    check(`${this._prefix}update`, lib()[`${this._prefix}update`](this._handle, pointer(input), input.length));
    return this;
  }

  /** The digest of everything added (further calls give it again). */
  digest() {
    if (!this._result) {
      const output = Buffer.alloc(this._size);
      const length = [0];
      check(`${this._prefix}final`, lib()[`${this._prefix}final`](this._handle, output, output.length, length));
      this._result = output.subarray(0, Number(length[0]));
      this._release();
    }
    return Buffer.from(this._result);
  }

  _release() {
    if (this._handle) {
      finalizer.unregister(this);
      lib()[`${this._prefix}free`](this._handle);
      this._handle = null;
    }
  }
}

/** SM3 over data given in pieces; the empty message is a message. */
class Sm3 extends Digest {
  constructor() {
    super('vemo_sm3_', 32);
  }
}

/** MD5 over data given in pieces. */
class Md5 extends Digest {
  constructor() {
    super('vemo_md5_', 16);
  }
}

/** The 32-byte SM3 digest (of any size, the empty message included). */
function sm3(data) {
  return new Sm3().update(data).digest();
}

function sm4(fn, key, block) {
  const k = bytes(key, 'key');
  const b = bytes(block, 'block');
  if (k.length !== 16 || b.length !== 16) throw new RangeError('SM4 takes a 16-byte key and a 16-byte block');
  const output = Buffer.alloc(16);
  check(fn, lib()[fn](k, b, output));
  return output;
}

/** One 16-byte block encrypted with SM4 under a 16-byte key. */
function sm4EncryptBlock(key, block) {
  return sm4('SM4_encrypt', key, block);
}

/** One 16-byte block decrypted with SM4 under a 16-byte key. */
function sm4DecryptBlock(key, block) {
  return sm4('SM4_decrypt', key, block);
}

/** The 16-byte MD5 digest. */
function md5(data) {
  return new Md5().update(data).digest();
}

/** count bytes from the library's random generator. */
function randomBytes(count) {
  if (!Number.isInteger(count) || count < 0 || count > INT32_MAX) throw new RangeError('count must be an integer from 0 to 2**31 - 1');
  const output = Buffer.alloc(Math.max(count, 1));
  check('Gen_rand_key', lib().Gen_rand_key(output, count));
  return output.subarray(0, count);
}

// ---- AES-256 and DES -------------------------------------------------------

function symmetric(aes, encrypt, key, data, mode, iv) {
  const block = aes ? 16 : 8;
  const k = bytes(key, 'key');
  if (k.length !== (aes ? 32 : 8)) throw new RangeError(`the key must be ${aes ? 32 : 8} bytes`);
  const input = bytes(data, 'data');
  const m = String(mode).toLowerCase();
  if (m !== 'ecb' && m !== 'cbc') throw new RangeError(`mode must be 'ecb' or 'cbc', not ${mode}`);
  let v = null;
  if (m === 'cbc') {
    // No silent all-zero IV: CBC needs one given (Buffer.alloc(16) asks for the zero IV explicitly).
    if (iv == null) throw new TypeError('CBC mode needs an iv');
    v = bytes(iv, 'iv');
    if (v.length !== block) throw new RangeError(`the iv must be ${block} bytes`);
    if (!aes && v.some((x) => x !== 0)) throw new RangeError("the DES CBC one-shot functions use the all-zero IV only: give Buffer.alloc(8), or use Cipher");
  } else if (iv != null) {
    throw new TypeError('ECB mode takes no iv');
  }
  limit(input, INT32_MAX - 2 * block, 'data');
  const fn = `${aes ? 'Aes' : 'Des'}_${encrypt ? 'en' : 'de'}crypt${m === 'cbc' ? 'CBC' : ''}`;
  const output = Buffer.alloc(input.length + block);
  const length = [0];
  try {
    const code = aes && m === 'cbc'
      ? lib()[fn](pointer(input), input.length, k, v, output, length)
      : lib()[fn](k, pointer(input), input.length, output, length);
    check(fn, code);
    return Buffer.from(output.subarray(0, length[0]));
  } finally {
    if (!encrypt) output.fill(0);
  }
}

/** AES-256 encryption with PKCS#7 padding, mode 'cbc' (a 16-byte iv needed) or 'ecb'. */
function aesEncrypt(key, data, mode = 'cbc', iv = null) {
  return symmetric(true, true, key, data, mode, iv);
}

/** AES-256 decryption with PKCS#7 padding. */
function aesDecrypt(key, data, mode = 'cbc', iv = null) {
  return symmetric(true, false, key, data, mode, iv);
}

/** Single-DES encryption with PKCS#7 padding, mode 'cbc' (the library's all-zero IV, given as Buffer.alloc(8)) or 'ecb'. */
function desEncrypt(key, data, mode = 'cbc', iv = null) {
  return symmetric(false, true, key, data, mode, iv);
}

/** Single-DES decryption with PKCS#7 padding. */
function desDecrypt(key, data, mode = 'cbc', iv = null) {
  return symmetric(false, false, key, data, mode, iv);
}

// The C interface's values.
const SM4 = 1;
const AES256 = 2;
const DES = 3;
const CIPHER_SIZES = { [SM4]: [16, 16], [AES256]: [32, 16], [DES]: [8, 8] }; // key, block

/**
 * SM4, AES-256 or DES in ECB or CBC mode with PKCS#7 padding over data given in pieces: update()
 * returns the bytes ready so far, final() the rest (and checks the padding when decrypting). The
 * bytes are those of the one-shot functions for the whole data.
 *   new Cipher(ve.SM4, 'cbc', 'encrypt', key, iv)
 */
class Cipher {
  constructor(algorithm, mode, direction, key, iv = null) {
    const sizes = CIPHER_SIZES[algorithm];
    if (!sizes) throw new RangeError('algorithm must be SM4, AES256 or DES');
    const m = String(mode).toLowerCase();
    if (m !== 'ecb' && m !== 'cbc') throw new RangeError(`mode must be 'ecb' or 'cbc', not ${mode}`);
    if (direction !== 'encrypt' && direction !== 'decrypt') throw new RangeError("direction must be 'encrypt' or 'decrypt'");
    const [keySize, block] = sizes;
    const k = bytes(key, 'key');
    if (k.length !== keySize) throw new RangeError(`the key must be ${keySize} bytes`);
    let v = null;
    if (m === 'cbc') {
      if (iv == null) throw new TypeError('CBC mode needs an iv');
      v = bytes(iv, 'iv');
      if (v.length !== block) throw new RangeError(`the iv must be ${block} bytes`);
    } else if (iv != null) {
      throw new TypeError('ECB mode takes no iv');
    }
    this.blockSize = block;
    this._secret = direction === 'decrypt';
    // VEMO_ECB 1, VEMO_CBC 2; VEMO_ENCRYPT 1, VEMO_DECRYPT 0.
    this._handle = lib().vemo_cipher_new(algorithm, m === 'cbc' ? 2 : 1, direction === 'encrypt' ? 1 : 0, k, v);
    if (!this._handle) {
      throw new VemoError('vemo_cipher_new', -1,
        "no context: no memory, or a cipher this OpenSSL cannot provide (single DES needs OpenSSL's legacy provider)");
    }
    finalizer.register(this, ['vemo_cipher_free', this._handle], this);
  }

  _open() {
    if (!this._handle) throw new Error('the cipher is finished');
    return this._handle;
  }

  /** Takes data (any size) and returns every whole block ready. */
  update(data) {
    const input = bytes(data, 'data');
    const handle = this._open();
    return sized('vemo_cipher_update', (b, r, n) => lib().vemo_cipher_update(handle, pointer(input), input.length, b, r, n),
      input.length + this.blockSize, this._secret);
  }

  /** The last block (encryption: with its padding; decryption: the padding checked and removed); the context is released. */
  final() {
    const handle = this._open();
    try {
      return sized('vemo_cipher_final', (b, r, n) => lib().vemo_cipher_final(handle, b, r, n), this.blockSize, this._secret);
    } finally {
      finalizer.unregister(this);
      lib().vemo_cipher_free(handle);
      this._handle = null;
    }
  }
}

// ---- RSA -------------------------------------------------------------------

/** A new RSA key pair (exponent 65537; bits <= 0 selects 2048) written as PKCS#1 PEM files. */
function rsaGenerateKeyPair(bits, privatePath, publicPath) {
  if (typeof privatePath !== 'string' || typeof publicPath !== 'string') throw new TypeError('the paths must be strings');
  check('Gen_rsa_keypair', lib().Gen_rsa_keypair(bits, privatePath, publicPath));
}

function rsa(fn, pem, data, room, secret) {
  const key = text(pem, 'pem');
  const input = bytes(data, 'data');
  const f = lib()[fn];
  return sized(fn, (b, r, n) => f(pointer(key), key.length, pointer(input), input.length, b, r, n), room, secret);
}

/** The RSASSA-PKCS1-v1_5 signature with SHA-256 of data. */
function rsaSign(privatePem, data) {
  return rsa('vemo_rsa_sign', privatePem, data, 512, false);
}

/**
 * True when signature is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of data. The library answers
 * a key text that holds no public key as it answers a mismatch, so that too gives false.
 */
function rsaVerify(publicPem, signature, data) {
  const key = text(publicPem, 'publicPem');
  const sig = bytes(signature, 'signature');
  const input = bytes(data, 'data');
  return lib().vemo_rsa_verify(pointer(key), key.length, pointer(sig), sig.length, pointer(input), input.length) === 0;
}

/** RSAES-PKCS1-v1_5 encryption of at most the key size less 11 bytes. */
function rsaEncrypt(publicPem, data) {
  return rsa('vemo_rsa_encrypt', publicPem, data, 512, false);
}

/** RSAES-PKCS1-v1_5 decryption of one block of the key's size. */
function rsaDecrypt(privatePem, ciphertext) {
  return rsa('vemo_rsa_decrypt', privatePem, ciphertext, Math.max(bytes(ciphertext, 'ciphertext').length, 1), true);
}

// ---- key container -----------------------------------------------------------


/**
 * A key container opened from a file (null: private.key in the current folder): its 390-byte
 * information block and its RSA keys as PEM text. Close it with close().
 */
class Container {
  constructor(path = null) {
    const handle = [null];
    check('vemo_container_open', lib().vemo_container_open(path, handle));
    this._handle = handle[0];
    finalizer.register(this, ['vemo_container_close', this._handle], this);
  }

  _open() {
    if (this._handle == null) throw new Error('the container is closed');
    return this._handle;
  }

  /** The 390-byte information block (lengths in the host's byte order). */
  get info() {
    const info = Buffer.alloc(390);
    check('vemo_container_info', lib().vemo_container_info(this._open(), info));
    return info;
  }

  _pem(fn, secret) {
    const handle = this._open();
    const f = lib()[fn];
    return sized(fn, (b, r, n) => f(handle, b, r, n), 4096, secret).toString('ascii');
  }

  /** The public key's PEM text. */
  get publicPem() {
    return this._pem('vemo_container_public_pem', false);
  }

  /** The private key's PEM text ('' when the container has none). */
  get privatePem() {
    return this._pem('vemo_container_private_pem', true);
  }

  /** Releases the container; a second call does nothing. */
  close() {
    if (this._handle != null) {
      finalizer.unregister(this);
      lib().vemo_container_close(this._handle);
      this._handle = null;
    }
  }
}

module.exports = {
  ROOM_TOO_SMALL,
  DECLARATIONS,
  SM4,
  AES256,
  DES,
  Cipher,
  Container,
  Md5,
  Sm3,
  VemoError,
  aesDecrypt,
  aesEncrypt,
  base64Decode,
  base64Encode,
  desDecrypt,
  desEncrypt,
  libraryVersion,
  load,
  md5,
  randomBytes,
  resultText,
  rsaDecrypt,
  rsaEncrypt,
  rsaGenerateKeyPair,
  rsaSign,
  rsaVerify,
  SM2_DEFAULT_ID,
  sm2ConvertCiphertext,
  sm2Decrypt,
  sm2DecryptStandard,
  sm2Encrypt,
  sm2EncryptStandard,
  sm2KeyRead,
  sm2KeyWrite,
  sm2SignStandard,
  sm2UserHash,
  sm2VerifyStandard,
  sm2GenerateKeyPair,
  sm2Sign,
  sm2Verify,
  sm3,
  sm4DecryptBlock,
  sm4EncryptBlock,
};
