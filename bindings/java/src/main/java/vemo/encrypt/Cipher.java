package vemo.encrypt;

import com.sun.jna.Pointer;

/**
 * SM4, AES-256 or DES in ECB or CBC mode with PKCS#7 padding over data given in pieces: update
 * returns the bytes ready so far, doFinal the rest (and checks the padding when decrypting). The
 * bytes are those of the one-shot functions for the whole data. Close it (try-with-resources).
 */
public final class Cipher implements AutoCloseable {
  /** The block ciphers, with the C interface's values. */
  public enum Algorithm {
    SM4(1, 16, 16),
    AES256(2, 32, 16),
    DES(3, 8, 8);

    final int value;
    final int keySize;
    final int blockSize;

    Algorithm(int value, int keySize, int blockSize) {
      this.value = value;
      this.keySize = keySize;
      this.blockSize = blockSize;
    }
  }

  private final int blockSize;
  private final boolean secret;
  private Pointer context;

  /** A new context; CBC needs an IV of one block, ECB none. */
  public Cipher(Algorithm algorithm, Vemo.CipherMode mode, boolean encrypt, byte[] key, byte[] iv) {
    if (key == null || key.length != algorithm.keySize) {
      throw new IllegalArgumentException("the key must be " + algorithm.keySize + " bytes");
    }
    blockSize = algorithm.blockSize;
    if (mode == Vemo.CipherMode.CBC && (iv == null || iv.length != blockSize)) {
      throw new IllegalArgumentException("CBC mode needs a " + blockSize + "-byte iv");
    }
    if (mode == Vemo.CipherMode.ECB && iv != null) {
      throw new IllegalArgumentException("ECB mode takes no iv");
    }
    secret = !encrypt;
    // The C interface's values: VEMO_ECB 1, VEMO_CBC 2; VEMO_ENCRYPT 1, VEMO_DECRYPT 0.
    context = Vemo.lib().vemo_cipher_new(algorithm.value, mode == Vemo.CipherMode.CBC ? 2 : 1, encrypt ? 1 : 0, key, iv);
    if (context == null) {
      throw new VemoException("vemo_cipher_new", -1,
          "no context: no memory, or a cipher this OpenSSL cannot provide (single DES needs OpenSSL's legacy provider)");
    }
  }

  /** The block size in bytes. */
  public int blockSize() {
    return blockSize;
  }

  private Pointer open() {
    if (context == null) {
      throw new IllegalStateException("the cipher is finished");
    }
    return context;
  }

  /** Takes data (any size) and returns every whole block ready. */
  public synchronized byte[] update(byte[] data) {
    if (data == null) {
      throw new NullPointerException("data");
    }
    Pointer h = open();
    byte[] input = data.length == 0 ? new byte[1] : data;
    CLibrary.SizeT count = new CLibrary.SizeT(data.length);
    return Vemo.sized("vemo_cipher_update", (b, r, n) -> Vemo.lib().vemo_cipher_update(h, input, count, b, r, n), (long) data.length + blockSize, secret);
  }

  /** The last block (encryption: with its padding; decryption: the padding checked and removed); the context is released. */
  public synchronized byte[] doFinal() {
    Pointer h = open();
    try {
      return Vemo.sized("vemo_cipher_final", (b, r, n) -> Vemo.lib().vemo_cipher_final(h, b, r, n), blockSize, secret);
    } finally {
      close();
    }
  }

  /** Releases the context. */
  @Override
  public synchronized void close() {
    if (context != null) {
      Vemo.lib().vemo_cipher_free(context);
      context = null;
    }
  }
}
