package vemo.encrypt;

/** A failure reported by the library: the C function, its result code and the library's sentence. */
public final class VemoException extends RuntimeException {
  private static final long serialVersionUID = 1L;
  private final String function;
  private final int code;
  private final String sentence;

  VemoException(String function, int code, String sentence) {
    super(function + ": " + sentence + " (code " + code + ")");
    this.function = function;
    this.code = code;
    this.sentence = sentence;
  }

  /** The C function that failed. */
  public String function() {
    return function;
  }

  /** Its result code. */
  public int code() {
    return code;
  }

  /** The library's sentence for that code. */
  public String sentence() {
    return sentence;
  }
}
