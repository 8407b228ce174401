package vemo.encrypt;

import com.sun.jna.Native;
import com.sun.jna.ptr.IntByReference;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * vemo_encrypt from Java: SM2, SM3, SM4, RSA, AES-256, DES, MD5, random bytes, Base64 and key
 * containers over the library's C interface. byte[] in and out; key texts (SM2 Base64 keys, RSA
 * PEM) and Base64 as String. Every failure the library reports throws {@link VemoException}; a
 * signature that does not verify gives false. Arguments the library cannot take at all (a key of
 * the wrong size, CBC without an IV) throw IllegalArgumentException before any call.
 *
 * <p>The library is loaded on first use from the path in the system property {@code
 * vemo.encrypt.library} or the environment variable {@code VEMO_ENCRYPT_LIBRARY}, or by its
 * installed name ({@code vemo_encrypt.dll} on Windows, {@code libvemo_encrypt.so} elsewhere).
 */
public final class Vemo {
  private Vemo() {}

  /** The C interface's "room too small" code; the binding sizes its buffers, so callers never see it. */
  public static final int ROOM_TOO_SMALL = -1000;

  /** Block cipher modes of AES-256 and DES (PKCS#7 padding always on). */
  public enum CipherMode {
    ECB,
    CBC
  }

  /** An SM2 key pair as its Base64 key texts (88 and 44 characters). */
  public static final class Sm2KeyPair {
    public final String publicKey;
    public final String privateKey;

    Sm2KeyPair(String publicKey, String privateKey) {
      this.publicKey = publicKey;
      this.privateKey = privateKey;
    }
  }

  private static volatile CLibrary library;

  static CLibrary lib() {
    CLibrary current = library;
    if (current == null) {
      synchronized (Vemo.class) {
        if (library == null) {
          library = Native.load(defaultPath(), CLibrary.class);
        }
        current = library;
      }
    }
    return current;
  }

  static String defaultPath() {
    String path = System.getProperty("vemo.encrypt.library");
    if (path == null || path.isEmpty()) {
      path = System.getenv("VEMO_ENCRYPT_LIBRARY");
    }
    return path == null || path.isEmpty() ? "vemo_encrypt" : path;
  }

  /** Loads the library from a path (before first use, or to replace the one loaded). */
  public static synchronized void load(String path) {
    library = Native.load(path, CLibrary.class);
  }

  /** The version text of the loaded library. */
  public static String libraryVersion() {
    return lib().vemo_version();
  }

  /** The library's sentence for a code of the named C function. */
  public static String resultText(String function, int code) {
    String text = lib().vemo_result_text(function, code);
    return text == null ? "result code " + code : text;
  }

  static void check(String function, int code) {
    if (code != 0) {
      throw new VemoException(function, code, resultText(function, code));
    }
  }

  // SM2_verify's codes for a signature that does not verify (r or s out of range, r + s = 0, the
  // sum point at infinity, a mismatch); its other codes are failures.
  private static final int[] SM2_NOT_VERIFIED = {-20, -21, -23, -28, -30};

  private static final int INT32_MAX = Integer.MAX_VALUE;

  /** A pointer for empty input too: some functions refuse a null one. */
  private static byte[] notNull(byte[] value, String name) {
    if (value == null) {
      throw new NullPointerException(name);
    }
    return value.length == 0 ? new byte[1] : value;
  }

  private static CLibrary.SizeT size(long value) {
    return new CLibrary.SizeT(value);
  }

  interface SizedCall {
    int call(byte[] buffer, CLibrary.SizeT room, CLibrary.SizeTByReference length);
  }

  /**
   * Runs a function of the (buffer, room, &amp;length) convention with room bytes, and once more
   * with the size the library asks for when that was too little. A secret result's buffer is wiped
   * once copied.
   */
  static byte[] sized(String function, SizedCall call, long room, boolean secret) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      byte[] buffer = new byte[(int) Math.max(room, 1)];
      CLibrary.SizeTByReference length = new CLibrary.SizeTByReference();
      int code = call.call(buffer, size(room), length);
      if (code == ROOM_TOO_SMALL && length.getValue() > room) {
        room = length.getValue();
        continue;
      }
      try {
        check(function, code);
        return Arrays.copyOf(buffer, (int) length.getValue());
      } finally {
        if (secret) {
          Arrays.fill(buffer, (byte) 0);
        }
      }
    }
    throw new VemoException(function, ROOM_TOO_SMALL, resultText(function, ROOM_TOO_SMALL));
  }

  private static byte[] fixed(byte[] raw, int size, String name) {
    if (raw == null) {
      throw new NullPointerException(name);
    }
    if (raw.length != size) {
      throw new IllegalArgumentException(name + " must be " + size + " bytes (or their Base64 text), not " + raw.length);
    }
    return raw;
  }

  private static byte[] keyText(String text, int size, String name) {
    if (text == null) {
      throw new NullPointerException(name);
    }
    return fixed(base64Decode(text), size, name);
  }

  private static byte[] utf8(String text, String name) {
    if (text == null) {
      throw new NullPointerException(name);
    }
    return text.getBytes(StandardCharsets.UTF_8);
  }

  private static void limit(byte[] data, long limit, String name) {
    if (data.length > limit) {
      throw new IllegalArgumentException(name + " is longer than the library takes");
    }
  }

  // ---- Base64 ----------------------------------------------------------------------------------

  /** Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). */
  public static String base64Encode(byte[] data) {
    byte[] input = notNull(data, "data");
    long count = data.length;
    return new String(
        sized("vemo_base64_encode", (b, r, n) -> lib().vemo_base64_encode(input, size(count), b, r, n), 4 * ((count + 2) / 3) + 1, false),
        StandardCharsets.US_ASCII);
  }

  /** Decodes Base64 as leniently as the library: up to the first "=", the first character outside the alphabet, or the end. */
  public static byte[] base64Decode(String text) {
    byte[] raw = utf8(text, "text");
    long count = raw.length;
    byte[] input = notNull(raw, "text");
    return sized("vemo_base64_decode", (b, r, n) -> lib().vemo_base64_decode(input, size(count), b, r, n), 3 * (count / 4) + 3, false);
  }

  // ---- SM2 -------------------------------------------------------------------------------------

  /** A new SM2 key pair as its key texts. */
  public static Sm2KeyPair sm2GenerateKeyPair() {
    byte[] publicText = new byte[89];
    byte[] privateText = new byte[45];
    try {
      check("vemo_sm2_gen_keypair", lib().vemo_sm2_gen_keypair(publicText, size(89), privateText, size(45)));
      return new Sm2KeyPair(new String(publicText, 0, 88, StandardCharsets.US_ASCII), new String(privateText, 0, 44, StandardCharsets.US_ASCII));
    } finally {
      Arrays.fill(privateText, (byte) 0);
    }
  }

  /** SM2 encryption to C1 || C2 || C3 (97 bytes longer than the message) under the 65-byte public key. */
  public static byte[] sm2Encrypt(byte[] publicKey, byte[] message) {
    byte[] key = fixed(publicKey, 65, "publicKey");
    byte[] input = notNull(message, "message");
    long count = message.length;
    return sized("vemo_sm2_encrypt", (b, r, n) -> lib().vemo_sm2_encrypt(key, input, size(count), b, r, n), count + 97, false);
  }

  /** SM2 encryption under the public key's Base64 text. */
  public static byte[] sm2Encrypt(String publicKey, byte[] message) {
    return sm2Encrypt(keyText(publicKey, 65, "publicKey"), message);
  }

  /** SM2 decryption of C1 || C2 || C3 with the 32-byte private key. */
  public static byte[] sm2Decrypt(byte[] privateKey, byte[] ciphertext) {
    byte[] key = fixed(privateKey, 32, "privateKey");
    byte[] input = notNull(ciphertext, "ciphertext");
    long count = ciphertext.length;
    return sized("vemo_sm2_decrypt", (b, r, n) -> lib().vemo_sm2_decrypt(key, input, size(count), b, r, n), Math.max(count - 97, 0), true);
  }

  /** SM2 decryption with the private key's Base64 text. */
  public static byte[] sm2Decrypt(String privateKey, byte[] ciphertext) {
    return sm2Decrypt(keyText(privateKey, 32, "privateKey"), ciphertext);
  }

  /** The 64-byte SM2 signature r || s of a message (the signer's public key enters the digest). */
  public static byte[] sm2Sign(byte[] message, byte[] publicKey, byte[] privateKey) {
    byte[] input = notNull(message, "message");
    byte[] signature = new byte[64];
    check("SM2_sign", lib().SM2_sign(input, message.length, fixed(publicKey, 65, "publicKey"), fixed(privateKey, 32, "privateKey"), signature));
    return signature;
  }

  /** The SM2 signature, with the keys as their Base64 texts. */
  public static byte[] sm2Sign(byte[] message, String publicKey, String privateKey) {
    return sm2Sign(message, keyText(publicKey, 65, "publicKey"), keyText(privateKey, 32, "privateKey"));
  }

  /** True when signature is a valid SM2 signature of message; false when it is not (one of other than 64 bytes included). */
  public static boolean sm2Verify(byte[] message, byte[] publicKey, byte[] signature) {
    byte[] input = notNull(message, "message");
    byte[] key = fixed(publicKey, 65, "publicKey");
    if (signature == null) {
      throw new NullPointerException("signature");
    }
    if (signature.length != 64) {
      return false;
    }
    int code = lib().SM2_verify(input, message.length, key, signature);
    for (int notVerified : SM2_NOT_VERIFIED) {
      if (code == notVerified) {
        return false;
      }
    }
    check("SM2_verify", code);
    return true;
  }

  /** SM2 verification with the public key's Base64 text. */
  public static boolean sm2Verify(byte[] message, String publicKey, byte[] signature) {
    return sm2Verify(message, keyText(publicKey, 65, "publicKey"), signature);
  }

  // ---- SM3, SM4, MD5, random bytes -------------------------------------------------------------

  /** The 32-byte SM3 digest (of any size, the empty message included). */
  public static byte[] sm3(byte[] data) {
    try (Digest digest = Digest.sm3()) {
      return digest.update(data).digest();
    }
  }

  private static byte[] sm4(boolean encrypt, byte[] key, byte[] block) {
    if (key == null || block == null || key.length != 16 || block.length != 16) {
      throw new IllegalArgumentException("SM4 takes a 16-byte key and a 16-byte block");
    }
    byte[] output = new byte[16];
    if (encrypt) {
      check("SM4_encrypt", lib().SM4_encrypt(key, block, output));
    } else {
      check("SM4_decrypt", lib().SM4_decrypt(key, block, output));
    }
    return output;
  }

  /** One 16-byte block encrypted with SM4 under a 16-byte key. */
  public static byte[] sm4EncryptBlock(byte[] key, byte[] block) {
    return sm4(true, key, block);
  }

  /** One 16-byte block decrypted with SM4 under a 16-byte key. */
  public static byte[] sm4DecryptBlock(byte[] key, byte[] block) {
    return sm4(false, key, block);
  }

  /** The 16-byte MD5 digest. */
  public static byte[] md5(byte[] data) {
    try (Digest digest = Digest.md5()) {
      return digest.update(data).digest();
    }
  }

  /** count bytes from the library's random generator. */
  public static byte[] randomBytes(int count) {
    if (count < 0) {
      throw new IllegalArgumentException("count must not be negative");
    }
    byte[] output = new byte[Math.max(count, 1)];
    check("Gen_rand_key", lib().Gen_rand_key(output, count));
    return count == 0 ? new byte[0] : output;
  }

  // ---- AES-256 and DES -------------------------------------------------------------------------

  private static byte[] symmetric(boolean aes, boolean encrypt, byte[] key, byte[] data, CipherMode mode, byte[] iv) {
    int block = aes ? 16 : 8;
    int keySize = aes ? 32 : 8;
    if (key == null || key.length != keySize) {
      throw new IllegalArgumentException("the key must be " + keySize + " bytes");
    }
    byte[] input = notNull(data, "data");
    if (mode == CipherMode.CBC) {
      // No silent all-zero IV: CBC needs one given (new byte[16] asks for the zero IV explicitly).
      if (iv == null || iv.length != block) {
        throw new IllegalArgumentException("CBC mode needs a " + block + "-byte iv");
      }
      if (!aes && !Arrays.equals(iv, new byte[8])) {
        throw new IllegalArgumentException("the DES CBC one-shot functions use the all-zero IV only: give new byte[8], or use Cipher");
      }
    } else if (iv != null) {
      throw new IllegalArgumentException("ECB mode takes no iv");
    }
    limit(data, INT32_MAX - 2 * block, "data");
    String function = (aes ? "Aes_" : "Des_") + (encrypt ? "encrypt" : "decrypt") + (mode == CipherMode.CBC ? "CBC" : "");
    CLibrary lib = lib();
    byte[] output = new byte[data.length + block];
    IntByReference length = new IntByReference(0);
    try {
      int code;
      if (aes && mode == CipherMode.CBC) {
        code = encrypt ? lib.Aes_encryptCBC(input, data.length, key, iv, output, length) : lib.Aes_decryptCBC(input, data.length, key, iv, output, length);
      } else if (aes) {
        code = encrypt ? lib.Aes_encrypt(key, input, data.length, output, length) : lib.Aes_decrypt(key, input, data.length, output, length);
      } else if (mode == CipherMode.CBC) {
        code = encrypt ? lib.Des_encryptCBC(key, input, data.length, output, length) : lib.Des_decryptCBC(key, input, data.length, output, length);
      } else {
        code = encrypt ? lib.Des_encrypt(key, input, data.length, output, length) : lib.Des_decrypt(key, input, data.length, output, length);
      }
      check(function, code);
      return Arrays.copyOf(output, length.getValue());
    } finally {
      if (!encrypt) {
        Arrays.fill(output, (byte) 0);
      }
    }
  }

  /** AES-256 encryption with PKCS#7 padding (CBC needs a 16-byte iv, ECB none). */
  public static byte[] aesEncrypt(byte[] key, byte[] data, CipherMode mode, byte[] iv) {
    return symmetric(true, true, key, data, mode, iv);
  }

  /** AES-256 decryption with PKCS#7 padding. */
  public static byte[] aesDecrypt(byte[] key, byte[] data, CipherMode mode, byte[] iv) {
    return symmetric(true, false, key, data, mode, iv);
  }

  /** Single-DES encryption with PKCS#7 padding (CBC: the library's all-zero IV, given as new byte[8]). */
  public static byte[] desEncrypt(byte[] key, byte[] data, CipherMode mode, byte[] iv) {
    return symmetric(false, true, key, data, mode, iv);
  }

  /** Single-DES decryption with PKCS#7 padding. */
  public static byte[] desDecrypt(byte[] key, byte[] data, CipherMode mode, byte[] iv) {
    return symmetric(false, false, key, data, mode, iv);
  }

  // ---- RSA -------------------------------------------------------------------------------------

  /** A new RSA key pair (exponent 65537; bits &lt;= 0 selects 2048) written as PKCS#1 PEM files. */
  public static void rsaGenerateKeyPair(int bits, String privatePath, String publicPath) {
    if (privatePath == null || publicPath == null) {
      throw new NullPointerException("path");
    }
    check("Gen_rsa_keypair", lib().Gen_rsa_keypair(bits, privatePath, publicPath));
  }

  interface RsaCall {
    int call(byte[] pem, CLibrary.SizeT pemLength, byte[] input, CLibrary.SizeT count, byte[] output, CLibrary.SizeT room, CLibrary.SizeTByReference length);
  }

  private static byte[] rsa(String function, RsaCall f, String pem, byte[] data, long room, boolean secret) {
    byte[] key = utf8(pem, "pem");
    long keyLength = key.length;
    byte[] keyArg = notNull(key, "pem");
    byte[] input = notNull(data, "data");
    long count = data.length;
    return sized(function, (b, r, n) -> f.call(keyArg, size(keyLength), input, size(count), b, r, n), room, secret);
  }

  /** The RSASSA-PKCS1-v1_5 signature with SHA-256 of data. */
  public static byte[] rsaSign(String privatePem, byte[] data) {
    return rsa("vemo_rsa_sign", lib()::vemo_rsa_sign, privatePem, data, 512, false);
  }

  /**
   * True when signature is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of data. The library
   * answers a key text that holds no public key as it answers a mismatch, so that too gives false.
   */
  public static boolean rsaVerify(String publicPem, byte[] signature, byte[] data) {
    byte[] key = utf8(publicPem, "publicPem");
    byte[] sig = notNull(signature, "signature");
    byte[] input = notNull(data, "data");
    return lib().vemo_rsa_verify(notNull(key, "publicPem"), size(key.length), sig, size(signature.length), input, size(data.length)) == 0;
  }

  /** RSAES-PKCS1-v1_5 encryption of at most the key size less 11 bytes. */
  public static byte[] rsaEncrypt(String publicPem, byte[] data) {
    return rsa("vemo_rsa_encrypt", lib()::vemo_rsa_encrypt, publicPem, data, 512, false);
  }

  /** RSAES-PKCS1-v1_5 decryption of one block of the key's size. */
  public static byte[] rsaDecrypt(String privatePem, byte[] ciphertext) {
    long room = ciphertext == null ? 1 : Math.max(ciphertext.length, 1);
    return rsa("vemo_rsa_decrypt", lib()::vemo_rsa_decrypt, privatePem, ciphertext, room, true);
  }
}
