package vemo.encrypt;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.PointerByReference;
import java.nio.charset.StandardCharsets;

/**
 * A key container opened from a file (null: private.key in the current folder): its 390-byte
 * information block and its RSA keys as PEM text. Close it (try-with-resources); its methods may be
 * called from several threads.
 */
public final class Container implements AutoCloseable {
  private Pointer handle;

  /** Opens and checks the container; throws VemoException when it cannot be read, decrypted or verified. */
  public Container(String path) {
    PointerByReference opened = new PointerByReference();
    Vemo.check("vemo_container_open", Vemo.lib().vemo_container_open(path, opened));
    handle = opened.getValue();
  }

  private Pointer open() {
    if (handle == null) {
      throw new IllegalStateException("the container is closed");
    }
    return handle;
  }

  /** The 390-byte information block (lengths in the host's byte order). */
  public synchronized byte[] info() {
    byte[] info = new byte[390];
    Vemo.check("vemo_container_info", Vemo.lib().vemo_container_info(open(), info));
    return info;
  }

  /** The public key's PEM text. */
  public synchronized String publicPem() {
    Pointer h = open();
    return new String(
        Vemo.sized("vemo_container_public_pem", (b, r, n) -> Vemo.lib().vemo_container_public_pem(h, b, r, n), 4096, false),
        StandardCharsets.US_ASCII);
  }

  /** The private key's PEM text ("" when the container has none). */
  public synchronized String privatePem() {
    Pointer h = open();
    return new String(
        Vemo.sized("vemo_container_private_pem", (b, r, n) -> Vemo.lib().vemo_container_private_pem(h, b, r, n), 4096, true),
        StandardCharsets.US_ASCII);
  }

  /** Releases the container; a second call does nothing. */
  @Override
  public synchronized void close() {
    if (handle != null) {
      Vemo.lib().vemo_container_close(handle);
      handle = null;
    }
  }
}
