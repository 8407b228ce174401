package vemo.encrypt;

import com.sun.jna.Pointer;
import java.util.Arrays;

/** SM3 or MD5 over data given in pieces: {@code Digest.sm3().update(a).update(b).digest()}. */
public final class Digest implements AutoCloseable {
  private final boolean sm3;
  private final String prefix;
  private Pointer context;
  private byte[] result;

  private Digest(boolean sm3) {
    this.sm3 = sm3;
    this.prefix = sm3 ? "vemo_sm3_" : "vemo_md5_";
    context = sm3 ? Vemo.lib().vemo_sm3_new() : Vemo.lib().vemo_md5_new();
    if (context == null) {
      throw new OutOfMemoryError(prefix + "new returned no context");
    }
  }

  /** A new SM3 context; the empty message is a message. */
  public static Digest sm3() {
    return new Digest(true);
  }

  /** A new MD5 context. */
  public static Digest md5() {
    return new Digest(false);
  }

  /** Adds data (any size, empty included); returns the object itself. */
  public synchronized Digest update(byte[] data) {
    if (data == null) {
      throw new NullPointerException("data");
    }
    if (result != null) {
      throw new IllegalStateException("the digest is already final");
    }
    byte[] input = data.length == 0 ? new byte[1] : data;
    CLibrary.SizeT count = new CLibrary.SizeT(data.length);
    Vemo.check(prefix + "update", sm3 ? Vemo.lib().vemo_sm3_update(context, input, count) : Vemo.lib().vemo_md5_update(context, input, count));
    return this;
  }

  /** The digest of everything added (further calls give it again). */
  public synchronized byte[] digest() {
    if (result == null) {
      int size = sm3 ? 32 : 16;
      byte[] output = new byte[size];
      CLibrary.SizeTByReference length = new CLibrary.SizeTByReference();
      CLibrary.SizeT room = new CLibrary.SizeT(size);
      Vemo.check(prefix + "final", sm3 ? Vemo.lib().vemo_sm3_final(context, output, room, length) : Vemo.lib().vemo_md5_final(context, output, room, length));
      result = Arrays.copyOf(output, (int) length.getValue());
      close();
    }
    return result.clone();
  }

  /** Releases the context. */
  @Override
  public synchronized void close() {
    if (context != null) {
      if (sm3) {
        Vemo.lib().vemo_sm3_free(context);
      } else {
        Vemo.lib().vemo_md5_free(context);
      }
      context = null;
    }
  }
}
