package vemo.encrypt;

import com.sun.jna.IntegerType;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.ByReference;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;

/**
 * The C functions of vemo_encrypt that the binding calls, with their C types. JNA's Library
 * interfaces use the C calling convention (__cdecl), the library's on 32- and 64-bit Windows and on
 * Linux; each method is looked up by its exported name, so only those declared here are reached,
 * and all of them take plain C types.
 */
interface CLibrary extends Library {
  /** size_t: 32 bits on 32-bit Windows, 64 elsewhere. */
  final class SizeT extends IntegerType {
    private static final long serialVersionUID = 1L;

    public SizeT() {
      this(0);
    }

    public SizeT(long value) {
      super(Native.SIZE_T_SIZE, value, true);
    }
  }

  /** A size_t the library writes. */
  final class SizeTByReference extends ByReference {
    public SizeTByReference() {
      super(Native.SIZE_T_SIZE);
      getPointer().setLong(0, 0);
    }

    public long getValue() {
      return Native.SIZE_T_SIZE == 8 ? getPointer().getLong(0) : getPointer().getInt(0) & 0xffffffffL;
    }
  }

  String vemo_version();

  String vemo_result_text(String functionName, int code);

  int vemo_base64_encode(byte[] data, SizeT count, byte[] text, SizeT room, SizeTByReference textLength);

  int vemo_base64_decode(byte[] text, SizeT textLength, byte[] data, SizeT room, SizeTByReference dataLength);

  int vemo_sm2_gen_keypair(byte[] publicText, SizeT publicRoom, byte[] privateText, SizeT privateRoom);

  int vemo_sm2_encrypt(byte[] publicKey, byte[] message, SizeT count, byte[] output, SizeT room, SizeTByReference length);

  int vemo_sm2_decrypt(byte[] privateKey, byte[] ciphertext, SizeT count, byte[] output, SizeT room, SizeTByReference length);

  int SM2_sign(byte[] message, int count, byte[] publicKey, byte[] privateKey, byte[] signature);

  int SM2_verify(byte[] message, int count, byte[] publicKey, byte[] signature);

  int SM4_encrypt(byte[] key, byte[] input, byte[] output);

  int SM4_decrypt(byte[] key, byte[] input, byte[] output);

  int Gen_rand_key(byte[] buffer, int count);

  int Gen_rsa_keypair(int bits, String privatePath, String publicPath);

  int vemo_rsa_sign(byte[] pem, SizeT pemLength, byte[] data, SizeT count, byte[] signature, SizeT room, SizeTByReference length);

  int vemo_rsa_verify(byte[] pem, SizeT pemLength, byte[] signature, SizeT signatureLength, byte[] data, SizeT count);

  int vemo_rsa_encrypt(byte[] pem, SizeT pemLength, byte[] input, SizeT count, byte[] output, SizeT room, SizeTByReference length);

  int vemo_rsa_decrypt(byte[] pem, SizeT pemLength, byte[] input, SizeT count, byte[] output, SizeT room, SizeTByReference length);

  int Aes_encrypt(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int Aes_decrypt(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int Aes_encryptCBC(byte[] input, int count, byte[] key, byte[] iv, byte[] output, IntByReference length);

  int Aes_decryptCBC(byte[] input, int count, byte[] key, byte[] iv, byte[] output, IntByReference length);

  int Des_encrypt(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int Des_decrypt(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int Des_encryptCBC(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int Des_decryptCBC(byte[] key, byte[] input, int count, byte[] output, IntByReference length);

  int vemo_container_open(String path, PointerByReference container);

  int vemo_container_info(Pointer container, byte[] info);

  int vemo_container_public_pem(Pointer container, byte[] text, SizeT room, SizeTByReference length);

  int vemo_container_private_pem(Pointer container, byte[] text, SizeT room, SizeTByReference length);

  void vemo_container_close(Pointer container);

  int vemo_sm2_encrypt_standard(byte[] publicKey, SizeT publicKeyLength, int format, byte[] message, SizeT count, byte[] out, SizeT room, SizeTByReference length);

  int vemo_sm2_decrypt_standard(byte[] privateKey, SizeT privateKeyLength, int format, byte[] ciphertext, SizeT count, byte[] out, SizeT room, SizeTByReference length);

  int vemo_sm2_convert_ciphertext(int from, int to, byte[] ciphertext, SizeT count, byte[] out, SizeT room, SizeTByReference length);

  int vemo_sm2_sign_standard(byte[] privateKey, SizeT privateKeyLength, byte[] publicKey, SizeT publicKeyLength, byte[] id, SizeT idLength, byte[] message, SizeT count, int format, byte[] out, SizeT room, SizeTByReference length);

  int vemo_sm2_verify_standard(byte[] publicKey, SizeT publicKeyLength, byte[] id, SizeT idLength, byte[] message, SizeT count, int format, byte[] signature, SizeT signatureLength);

  int vemo_sm2_user_hash(byte[] publicKey, SizeT publicKeyLength, byte[] id, SizeT idLength, byte[] z);

  int vemo_sm2_key_read(byte[] key, SizeT keyLength, IntByReference isPrivate, byte[] publicKey, byte[] privateKey);

  int vemo_sm2_key_write(int kind, byte[] key, SizeT keyLength, byte[] out, SizeT room, SizeTByReference length);

  Pointer vemo_sm3_new();

  int vemo_sm3_update(Pointer context, byte[] data, SizeT count);

  int vemo_sm3_final(Pointer context, byte[] digest, SizeT room, SizeTByReference length);

  void vemo_sm3_free(Pointer context);

  Pointer vemo_md5_new();

  int vemo_md5_update(Pointer context, byte[] data, SizeT count);

  int vemo_md5_final(Pointer context, byte[] digest, SizeT room, SizeTByReference length);

  void vemo_md5_free(Pointer context);

  Pointer vemo_cipher_new(int algorithm, int mode, int encrypt, byte[] key, byte[] iv);

  int vemo_cipher_update(Pointer context, byte[] input, SizeT count, byte[] output, SizeT room, SizeTByReference written);

  int vemo_cipher_final(Pointer context, byte[] output, SizeT room, SizeTByReference written);

  void vemo_cipher_free(Pointer context);
}
