package vemo.encrypt;

import com.sun.jna.ptr.IntByReference;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * SM2 as the standard writes it, for peers that speak it (OpenSSL's SM2 among them), beside the
 * library's own variant in {@link Vemo}. Public keys are 65 or 33 bytes, private keys 32.
 */
public final class Sm2Standard {
  private Sm2Standard() {}

  /** The identity a peer uses when it names none. */
  public static final String DEFAULT_ID = "1234567812345678";

  private static final int SIGNATURE_INVALID = -2010;

  /** Ciphertext forms, with the C interface's values. */
  public enum CiphertextForm {
    /** DER SEQUENCE { x, y, hash, ciphertext }, what OpenSSL writes. */
    DER(1),
    /** C1 || C3 || C2, the 2016 standard's order. */
    C1C3C2(2),
    /** C1 || C2 || C3, the 2010 order. */
    C1C2C3(3);

    final int value;

    CiphertextForm(int value) {
      this.value = value;
    }
  }

  /** Signature forms. */
  public enum SignatureForm {
    /** r || s, 64 bytes. */
    RAW(1),
    /** DER SEQUENCE { r, s }. */
    DER(2);

    final int value;

    SignatureForm(int value) {
      this.value = value;
    }
  }

  /** Key files of {@link #keyWrite}. */
  public enum KeyFile {
    SPKI_DER(1), SPKI_PEM(2), PKCS8_DER(3), PKCS8_PEM(4), SEC1_DER(5), SEC1_PEM(6), TEXT(7);

    final int value;

    KeyFile(int value) {
      this.value = value;
    }
  }

  /** A key read from a key file: the 65-byte public key, the 32-byte private key or null. */
  public static final class Key {
    public final byte[] publicKey;
    public final byte[] privateKey;

    Key(byte[] publicKey, byte[] privateKey) {
      this.publicKey = publicKey;
      this.privateKey = privateKey;
    }
  }

  private static byte[] key(byte[] key, String name, int... sizes) {
    if (key == null) {
      throw new NullPointerException(name);
    }
    for (int size : sizes) {
      if (key.length == size) {
        return key;
      }
    }
    throw new IllegalArgumentException(name + " must be " + Arrays.toString(sizes) + " bytes, not " + key.length);
  }

  private static byte[] bytes(byte[] value, String name) {
    if (value == null) {
      throw new NullPointerException(name);
    }
    return value.length == 0 ? new byte[1] : value;
  }

  private static CLibrary.SizeT size(long value) {
    return new CLibrary.SizeT(value);
  }

  /** Encryption in the given ciphertext form. */
  public static byte[] encrypt(byte[] publicKey, byte[] message, CiphertextForm form) {
    byte[] k = key(publicKey, "publicKey", 65, 33);
    byte[] input = bytes(message, "message");
    int count = message.length;
    return Vemo.sized("vemo_sm2_encrypt_standard",
        (b, r, n) -> Vemo.lib().vemo_sm2_encrypt_standard(k, size(k.length), form.value, input, size(count), b, r, n), count + 116L, false);
  }

  /** The message of a ciphertext in the given form. */
  public static byte[] decrypt(byte[] privateKey, byte[] ciphertext, CiphertextForm form) {
    byte[] k = key(privateKey, "privateKey", 32);
    byte[] input = bytes(ciphertext, "ciphertext");
    int count = ciphertext.length;
    return Vemo.sized("vemo_sm2_decrypt_standard",
        (b, r, n) -> Vemo.lib().vemo_sm2_decrypt_standard(k, size(32), form.value, input, size(count), b, r, n), count, true);
  }

  /** The same ciphertext in another form. */
  public static byte[] convertCiphertext(byte[] ciphertext, CiphertextForm from, CiphertextForm to) {
    byte[] input = bytes(ciphertext, "ciphertext");
    int count = ciphertext.length;
    return Vemo.sized("vemo_sm2_convert_ciphertext",
        (b, r, n) -> Vemo.lib().vemo_sm2_convert_ciphertext(from.value, to.value, input, size(count), b, r, n), count + 20L, false);
  }

  /** The standard's signature over SM3(Z || M), Z with the signer's identity; publicKey null: derived. */
  public static byte[] sign(byte[] privateKey, byte[] message, byte[] publicKey, String id, SignatureForm form) {
    byte[] k = key(privateKey, "privateKey", 32);
    byte[] pub = publicKey == null ? null : key(publicKey, "publicKey", 65, 33);
    byte[] input = bytes(message, "message");
    int count = message.length;
    byte[] identity = (id == null ? "" : id).getBytes(StandardCharsets.UTF_8);
    byte[] idArg = bytes(identity, "id");
    return Vemo.sized("vemo_sm2_sign_standard",
        (b, r, n) -> Vemo.lib().vemo_sm2_sign_standard(k, size(32), pub, size(pub == null ? 0 : pub.length), idArg, size(identity.length), input, size(count), form.value, b, r, n),
        72, false);
  }

  /** True when the signature is valid for the message, identity and key; false when it is not. */
  public static boolean verify(byte[] publicKey, byte[] message, byte[] signature, String id, SignatureForm form) {
    byte[] k = key(publicKey, "publicKey", 65, 33);
    byte[] input = bytes(message, "message");
    byte[] sig = bytes(signature, "signature");
    byte[] identity = (id == null ? "" : id).getBytes(StandardCharsets.UTF_8);
    int code = Vemo.lib().vemo_sm2_verify_standard(k, size(k.length), bytes(identity, "id"), size(identity.length), input, size(message.length), form.value, sig, size(signature.length));
    if (code == SIGNATURE_INVALID) {
      return false;
    }
    Vemo.check("vemo_sm2_verify_standard", code);
    return true;
  }

  /** Z, the 32-byte hash of the identity, the curve and the public key. */
  public static byte[] userHash(byte[] publicKey, String id) {
    byte[] k = key(publicKey, "publicKey", 65, 33);
    byte[] identity = (id == null ? "" : id).getBytes(StandardCharsets.UTF_8);
    byte[] z = new byte[32];
    Vemo.check("vemo_sm2_user_hash", Vemo.lib().vemo_sm2_user_hash(k, size(k.length), bytes(identity, "id"), size(identity.length), z));
    return z;
  }

  /** An SM2 key from a key file in any form the library knows (PEM, DER, hex, key text). */
  public static Key keyRead(byte[] keyFile) {
    byte[] input = bytes(keyFile, "keyFile");
    IntByReference isPrivate = new IntByReference(0);
    byte[] publicKey = new byte[65];
    byte[] scratch = new byte[32];
    try {
      Vemo.check("vemo_sm2_key_read", Vemo.lib().vemo_sm2_key_read(input, size(keyFile.length), isPrivate, publicKey, scratch));
      return new Key(publicKey, isPrivate.getValue() != 0 ? scratch.clone() : null);
    } finally {
      Arrays.fill(scratch, (byte) 0);
    }
  }

  /** An SM2 key from the text of a key file. */
  public static Key keyRead(String keyFile) {
    return keyRead(keyFile.getBytes(StandardCharsets.UTF_8));
  }

  /** A key file for a key; PEM and text as their characters (no NUL). */
  public static byte[] keyWrite(KeyFile kind, byte[] key) {
    byte[] k = key(key, "key", 65, 33, 32);
    return Vemo.sized("vemo_sm2_key_write", (b, r, n) -> Vemo.lib().vemo_sm2_key_write(kind.value, k, size(k.length), b, r, n), 512, k.length == 32);
  }
}
