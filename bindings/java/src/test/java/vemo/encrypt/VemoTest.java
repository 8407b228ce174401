package vemo.encrypt;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.BeforeClass;
import org.junit.Test;
import vemo.encrypt.Vemo.CipherMode;
import vemo.encrypt.Vemo.Sm2KeyPair;

/**
 * Tests of the Java binding against the built library. Environment, set by
 * scripts/test-bindings.sh: VEMO_ENCRYPT_LIBRARY (the library), VEMO_BINDING_FIXTURES
 * (rsa_private.pem, rsa_public.pem and container.key made by `vemo container create`),
 * VEMO_BINDING_CROSS (what the Python binding made, to be accepted here).
 */
public class VemoTest {
  static byte[] h(String hex) {
    byte[] out = new byte[hex.length() / 2];
    for (int i = 0; i < out.length; ++i) {
      out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
    }
    return out;
  }

  static String hex(byte[] bytes) {
    StringBuilder out = new StringBuilder();
    for (byte b : bytes) {
      out.append(String.format("%02x", b & 0xff));
    }
    return out.toString();
  }

  static byte[] ascii(String text) {
    return text.getBytes(StandardCharsets.US_ASCII);
  }

  static Path folder(String variable) {
    String value = System.getenv(variable);
    if (value == null || value.isEmpty()) {
      // JUnitCore counts a failed assumption without naming it: say why here.
      System.err.println("skipped: " + variable + " is not set (scripts/test-bindings.sh sets it)");
    }
    assumeTrue(variable + " is not set (scripts/test-bindings.sh sets it)", value != null && !value.isEmpty());
    return Paths.get(value);
  }

  static String fixture(String name) {
    return folder("VEMO_BINDING_FIXTURES").resolve(name).toString();
  }

  static String readText(String path) throws IOException {
    return new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.US_ASCII);
  }

  static String rsaPrivate;
  static String rsaPublic;

  /** One 1024-bit RSA key pair for the tests that need any key. */
  @BeforeClass
  public static void rsaKeys() throws IOException {
    Path dir = Files.createTempDirectory("vemo-java-");
    try {
      Vemo.rsaGenerateKeyPair(1024, dir.resolve("k.pem").toString(), dir.resolve("k.pub").toString());
      rsaPrivate = readText(dir.resolve("k.pem").toString());
      rsaPublic = readText(dir.resolve("k.pub").toString());
    } finally {
      Files.deleteIfExists(dir.resolve("k.pem"));
      Files.deleteIfExists(dir.resolve("k.pub"));
      Files.deleteIfExists(dir);
    }
  }

  // ---- published values ----

  @Test
  public void digestsAndBlocks() {
    byte[] sm4 = h("0123456789abcdeffedcba9876543210");
    String abcd16 = String.join("", Collections.nCopies(16, "abcd"));
    Object[][] cases = {
      // SM3: the two examples of the SM3 standard's appendix.
      {"sm3 abc", Vemo.sm3(ascii("abc")), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"sm3 abcd*16", Vemo.sm3(ascii(abcd16)), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      // SM4: the worked example of the SM4 standard (key = plaintext).
      {"sm4 encrypt", Vemo.sm4EncryptBlock(sm4, sm4), "681edf34d206965e86b3e94f536e4246"},
      {"sm4 decrypt", Vemo.sm4DecryptBlock(sm4, h("681edf34d206965e86b3e94f536e4246")), "0123456789abcdeffedcba9876543210"},
      // The empty message is a message (the library's documented SM3 of "").
      {"sm3 empty", Vemo.sm3(new byte[0]), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
      // MD5: RFC 1321, appendix A.5.
      {"md5 empty", Vemo.md5(new byte[0]), "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 abc", Vemo.md5(ascii("abc")), "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (Object[] c : cases) {
      assertEquals((String) c[0], c[2], hex((byte[]) c[1]));
    }
  }

  @Test
  public void cipherKnownAnswers() {
    // The published blocks come first; PKCS#7 adds one block of padding, which decryption takes
    // off again. FIPS 197 C.3 (AES-256), SP 800-38A F.2.5 (CBC-AES256, two blocks), FIPS 81
    // table B1 (DES ECB).
    Object[][] cases = {
      {"aes ecb", true, CipherMode.ECB, null, h("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
        h("00112233445566778899aabbccddeeff"), "8ea2b7ca516745bfeafc49904b496089", 16},
      {"aes cbc", true, CipherMode.CBC, h("000102030405060708090a0b0c0d0e0f"),
        h("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
        h("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"),
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d", 16},
      {"des ecb", false, CipherMode.ECB, null, h("0123456789abcdef"), ascii("Now is the time for all "),
        "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", 8},
    };
    for (Object[] c : cases) {
      String name = (String) c[0];
      boolean aes = (Boolean) c[1];
      CipherMode mode = (CipherMode) c[2];
      byte[] iv = (byte[]) c[3];
      byte[] key = (byte[]) c[4];
      byte[] plain = (byte[]) c[5];
      byte[] ciphertext = aes ? Vemo.aesEncrypt(key, plain, mode, iv) : Vemo.desEncrypt(key, plain, mode, iv);
      assertEquals(name, plain.length + (Integer) c[7], ciphertext.length);
      assertEquals(name, c[6], hex(Arrays.copyOf(ciphertext, plain.length)));
      assertArrayEquals(name, plain, aes ? Vemo.aesDecrypt(key, ciphertext, mode, iv) : Vemo.desDecrypt(key, ciphertext, mode, iv));
    }
  }

  @Test
  public void base64Rfc4648() {
    String[][] cases = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (String[] c : cases) {
      assertEquals(c[1], Vemo.base64Encode(ascii(c[0])));
      assertArrayEquals(ascii(c[0]), Vemo.base64Decode(c[1]));
    }
    assertArrayEquals(ascii("foo"), Vemo.base64Decode("Zm9v!YmFy"));
    assertTrue(Vemo.libraryVersion().matches("^\\d+\\.\\d+\\.\\d+.*"));
  }

  // ---- SM2 in the standard's forms ----

  @Test
  public void sm2StandardFormsRoundTripAndConvert() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    byte[] publicKey = Vemo.base64Decode(pair.publicKey);
    byte[] privateKey = Vemo.base64Decode(pair.privateKey);
    byte[] message = ascii("to a peer that speaks the standard");
    for (Sm2Standard.CiphertextForm form : Sm2Standard.CiphertextForm.values()) {
      byte[] ciphertext = Sm2Standard.encrypt(publicKey, message, form);
      assertArrayEquals(form.toString(), message, Sm2Standard.decrypt(privateKey, ciphertext, form));
      for (Sm2Standard.CiphertextForm other : Sm2Standard.CiphertextForm.values()) {
        assertArrayEquals(message, Sm2Standard.decrypt(privateKey, Sm2Standard.convertCiphertext(ciphertext, form, other), other));
      }
    }
    byte[] raw = Sm2Standard.encrypt(publicKey, message, Sm2Standard.CiphertextForm.C1C3C2);
    // C1 (65 bytes) || C3 (32) || C2 becomes C1 || C2 || C3.
    assertArrayEquals(concat(Arrays.copyOf(raw, 65), Arrays.copyOfRange(raw, 97, raw.length), Arrays.copyOfRange(raw, 65, 97)),
        Sm2Standard.convertCiphertext(raw, Sm2Standard.CiphertextForm.C1C3C2, Sm2Standard.CiphertextForm.C1C2C3));
    Object[][] signatures = {{Sm2Standard.SignatureForm.DER, Sm2Standard.DEFAULT_ID}, {Sm2Standard.SignatureForm.RAW, "alice@example"}, {Sm2Standard.SignatureForm.DER, ""}};
    for (Object[] c : signatures) {
      Sm2Standard.SignatureForm form = (Sm2Standard.SignatureForm) c[0];
      String id = (String) c[1];
      byte[] signature = Sm2Standard.sign(privateKey, message, null, id, form);
      assertTrue(form + " " + id, Sm2Standard.verify(publicKey, message, signature, id, form));
      assertFalse(Sm2Standard.verify(publicKey, ascii("other"), signature, id, form));
      assertFalse(Sm2Standard.verify(publicKey, message, signature, "someone else", form));
    }
    assertFalse(Arrays.equals(Sm2Standard.userHash(publicKey, Sm2Standard.DEFAULT_ID), Sm2Standard.userHash(publicKey, "another id")));
    for (Sm2Standard.KeyFile kind : new Sm2Standard.KeyFile[] {Sm2Standard.KeyFile.SPKI_PEM, Sm2Standard.KeyFile.SPKI_DER, Sm2Standard.KeyFile.TEXT}) {
      Sm2Standard.Key read = Sm2Standard.keyRead(Sm2Standard.keyWrite(kind, publicKey));
      assertArrayEquals(kind.toString(), publicKey, read.publicKey);
      assertEquals(null, read.privateKey);
    }
    for (Sm2Standard.KeyFile kind : new Sm2Standard.KeyFile[] {Sm2Standard.KeyFile.PKCS8_PEM, Sm2Standard.KeyFile.PKCS8_DER, Sm2Standard.KeyFile.SEC1_PEM, Sm2Standard.KeyFile.SEC1_DER, Sm2Standard.KeyFile.TEXT}) {
      Sm2Standard.Key read = Sm2Standard.keyRead(Sm2Standard.keyWrite(kind, privateKey));
      assertArrayEquals(kind.toString(), publicKey, read.publicKey);
      assertArrayEquals(privateKey, read.privateKey);
    }
  }

  @Test
  public void sm2StandardFailuresAndTheirCodes() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    byte[] publicKey = Vemo.base64Decode(pair.publicKey);
    byte[] privateKey = Vemo.base64Decode(pair.privateKey);
    byte[] raw = Sm2Standard.encrypt(publicKey, ascii("m"), Sm2Standard.CiphertextForm.C1C3C2);
    byte[] offCurve = new byte[65];
    offCurve[0] = 4;
    byte[] otherPrivate = Vemo.base64Decode(Vemo.sm2GenerateKeyPair().privateKey);
    Object[][] cases = {
      {(Runnable) () -> Sm2Standard.decrypt(otherPrivate, raw, Sm2Standard.CiphertextForm.C1C3C2), "vemo_sm2_decrypt_standard", -2008},
      {(Runnable) () -> Sm2Standard.decrypt(privateKey, new byte[] {0x30, 0x10}, Sm2Standard.CiphertextForm.DER), "vemo_sm2_decrypt_standard", -2004},
      {(Runnable) () -> Sm2Standard.encrypt(offCurve, ascii("m"), Sm2Standard.CiphertextForm.DER), "vemo_sm2_encrypt_standard", -2002},
      {(Runnable) () -> Sm2Standard.sign(new byte[32], ascii("m"), publicKey, Sm2Standard.DEFAULT_ID, Sm2Standard.SignatureForm.DER), "vemo_sm2_sign_standard", -2003},
      {(Runnable) () -> Sm2Standard.keyRead("not a key"), "vemo_sm2_key_read", -2013},
    };
    for (Object[] c : cases) {
      VemoException error = assertThrows((String) c[1], VemoException.class, ((Runnable) c[0])::run);
      assertEquals(c[1], error.function());
      assertEquals((int) (Integer) c[2], error.code());
      assertEquals(Vemo.resultText((String) c[1], (Integer) c[2]), error.sentence());
    }
  }

  // ---- data in pieces ----

  @Test
  public void digestsAtEverySplit() {
    byte[] message = new byte[290];
    for (int i = 0; i < message.length; ++i) {
      message[i] = (byte) (i * 7);
    }
    for (boolean sm3 : new boolean[] {true, false}) {
      byte[] whole = sm3 ? Vemo.sm3(message) : Vemo.md5(message);
      int[] splits = new int[72];
      for (int i = 0; i < 70; ++i) {
        splits[i] = i;
      }
      splits[70] = message.length - 1;
      splits[71] = message.length;
      for (int split : splits) {
        try (Digest digest = sm3 ? Digest.sm3() : Digest.md5()) {
          digest.update(Arrays.copyOf(message, split)).update(new byte[0]).update(Arrays.copyOfRange(message, split, message.length));
          assertArrayEquals((sm3 ? "sm3 " : "md5 ") + split, whole, digest.digest());
          assertArrayEquals(whole, digest.digest()); // again, from the result kept
          assertThrows(IllegalStateException.class, () -> digest.update(new byte[1]));
        }
      }
    }
  }

  static byte[] concat(byte[]... parts) {
    int size = 0;
    for (byte[] part : parts) {
      size += part.length;
    }
    byte[] out = new byte[size];
    int at = 0;
    for (byte[] part : parts) {
      System.arraycopy(part, 0, out, at, part.length);
      at += part.length;
    }
    return out;
  }

  /** PKCS#7 and the chaining written out over the one-block SM4 function. */
  static byte[] sm4Model(byte[] key, byte[] iv, byte[] data, CipherMode mode) {
    int pad = 16 - data.length % 16;
    byte[] padded = Arrays.copyOf(data, data.length + pad);
    Arrays.fill(padded, data.length, padded.length, (byte) pad);
    byte[] previous = iv;
    byte[] out = new byte[padded.length];
    for (int i = 0; i < padded.length; i += 16) {
      byte[] block = Arrays.copyOfRange(padded, i, i + 16);
      if (mode == CipherMode.CBC) {
        for (int j = 0; j < 16; ++j) {
          block[j] ^= previous[j];
        }
      }
      previous = Vemo.sm4EncryptBlock(key, block);
      System.arraycopy(previous, 0, out, i, 16);
    }
    return out;
  }

  @Test
  public void ciphersMatchTheOneShots() {
    byte[] sm4Key = h("0123456789abcdeffedcba9876543210");
    byte[] iv16 = Vemo.randomBytes(16);
    byte[] iv8 = new byte[8];
    byte[] aesKey = Vemo.randomBytes(32);
    byte[] desKey = Vemo.randomBytes(8);
    for (Cipher.Algorithm algorithm : Cipher.Algorithm.values()) {
      byte[] key = algorithm == Cipher.Algorithm.SM4 ? sm4Key : algorithm == Cipher.Algorithm.AES256 ? aesKey : desKey;
      for (CipherMode mode : CipherMode.values()) {
        byte[] iv = mode == CipherMode.ECB ? null : algorithm == Cipher.Algorithm.DES ? iv8 : iv16;
        for (int size : new int[] {0, 1, 15, 16, 17, 100}) {
          byte[] data = Vemo.randomBytes(size);
          byte[] expected = algorithm == Cipher.Algorithm.SM4 ? sm4Model(key, iv16, data, mode)
              : algorithm == Cipher.Algorithm.AES256 ? Vemo.aesEncrypt(key, data, mode, iv) : Vemo.desEncrypt(key, data, mode, iv);
          for (int at : new int[] {0, 1, size / 2, Math.max(size - 1, 0), size}) {
            int split = Math.min(at, size);
            String name = algorithm + " " + mode + " " + size + " split " + split;
            byte[] ciphertext;
            try (Cipher encrypt = new Cipher(algorithm, mode, true, key, iv)) {
              ciphertext = concat(encrypt.update(Arrays.copyOf(data, split)), encrypt.update(Arrays.copyOfRange(data, split, size)), encrypt.doFinal());
            }
            assertArrayEquals(name, expected, ciphertext);
            int cut = Math.min(split, ciphertext.length);
            try (Cipher decrypt = new Cipher(algorithm, mode, false, key, iv)) {
              byte[] plain = concat(decrypt.update(Arrays.copyOf(ciphertext, cut)), decrypt.update(Arrays.copyOfRange(ciphertext, cut, ciphertext.length)), decrypt.doFinal());
              assertArrayEquals(name, data, plain);
            }
          }
        }
      }
    }
  }

  @Test
  public void cipherFailures() {
    for (int size : new int[] {0, 15}) {
      Cipher decrypt = new Cipher(Cipher.Algorithm.AES256, CipherMode.ECB, false, new byte[32], null);
      decrypt.update(new byte[size]);
      VemoException error = assertThrows(VemoException.class, decrypt::doFinal);
      assertEquals("vemo_cipher_final", error.function());
      assertEquals(-1, error.code());
      assertThrows(IllegalStateException.class, () -> decrypt.update(new byte[1])); // finished
    }
    assertThrows(IllegalArgumentException.class, () -> new Cipher(Cipher.Algorithm.SM4, CipherMode.CBC, true, new byte[16], null));
    assertThrows(IllegalArgumentException.class, () -> new Cipher(Cipher.Algorithm.DES, CipherMode.CBC, true, new byte[8], new byte[16]));
    assertThrows(IllegalArgumentException.class, () -> new Cipher(Cipher.Algorithm.SM4, CipherMode.ECB, true, new byte[15], null));
  }

  // ---- round trips ----

  @Test
  public void sm2TextAndRawKeys() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    assertEquals(88, pair.publicKey.length());
    assertEquals(44, pair.privateKey.length());
    byte[] rawPublic = Vemo.base64Decode(pair.publicKey);
    byte[] rawPrivate = Vemo.base64Decode(pair.privateKey);
    for (int size : new int[] {1, 1100, 256}) {
      byte[] message = Vemo.randomBytes(size);
      byte[] ciphertext = Vemo.sm2Encrypt(pair.publicKey, message);
      assertEquals(size + 97, ciphertext.length);
      assertArrayEquals(message, Vemo.sm2Decrypt(pair.privateKey, ciphertext));
      assertArrayEquals(message, Vemo.sm2Decrypt(rawPrivate, Vemo.sm2Encrypt(rawPublic, message)));
      byte[] signature = Vemo.sm2Sign(message, pair.publicKey, pair.privateKey);
      assertEquals(64, signature.length);
      assertTrue(Vemo.sm2Verify(message, rawPublic, signature));
      assertTrue(Vemo.sm2Verify(message, pair.publicKey, Vemo.sm2Sign(message, rawPublic, rawPrivate)));
    }
  }

  @Test
  public void symmetricEveryLength() {
    byte[] aesKey = Vemo.randomBytes(32);
    byte[] aesIv = Vemo.randomBytes(16);
    byte[] desKey = Vemo.randomBytes(8);
    for (CipherMode mode : CipherMode.values()) {
      for (int size : new int[] {0, 1, 7, 8, 15, 16, 17, 1000}) {
        byte[] data = Vemo.randomBytes(size);
        byte[] iv = mode == CipherMode.CBC ? aesIv : null;
        assertArrayEquals("aes " + mode + " " + size, data, Vemo.aesDecrypt(aesKey, Vemo.aesEncrypt(aesKey, data, mode, iv), mode, iv));
        byte[] desIv = mode == CipherMode.CBC ? new byte[8] : null;
        assertArrayEquals("des " + mode + " " + size, data, Vemo.desDecrypt(desKey, Vemo.desEncrypt(desKey, data, mode, desIv), mode, desIv));
      }
    }
  }

  @Test
  public void rsaAndBase64() {
    byte[] data = ascii("signed data");
    byte[] signature = Vemo.rsaSign(rsaPrivate, data);
    assertEquals(128, signature.length);
    assertTrue(Vemo.rsaVerify(rsaPublic, signature, data));
    for (int size : new int[] {0, 1, 117}) {
      byte[] message = Vemo.randomBytes(size);
      byte[] ciphertext = Vemo.rsaEncrypt(rsaPublic, message);
      assertEquals(128, ciphertext.length);
      assertArrayEquals(message, Vemo.rsaDecrypt(rsaPrivate, ciphertext));
    }
    for (int size : new int[] {0, 1, 2, 3, 100, 4099}) {
      byte[] bytes = Vemo.randomBytes(size);
      assertArrayEquals(bytes, Vemo.base64Decode(Vemo.base64Encode(bytes)));
    }
  }

  // ---- failures ----

  @Test
  public void eachFailureAndItsCode() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    String otherPrivate = Vemo.sm2GenerateKeyPair().privateKey;
    byte[] ciphertext = Vemo.sm2Encrypt(pair.publicKey, ascii("secret"));
    byte[] damaged = ciphertext.clone();
    damaged[damaged.length - 1] ^= 1;
    byte[] offCurve = new byte[65];
    offCurve[0] = 4;
    byte[] signatureBytes = new byte[64];
    for (int i = 0; i < 64; ++i) {
      signatureBytes[i] = (byte) i;
    }
    String garbage = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    byte[] m = ascii("m");
    Object[][] cases = {
      {"sm2 decrypt, wrong key", (Runnable) () -> Vemo.sm2Decrypt(otherPrivate, ciphertext), "vemo_sm2_decrypt", -17},
      {"sm2 decrypt, damaged", (Runnable) () -> Vemo.sm2Decrypt(pair.privateKey, damaged), "vemo_sm2_decrypt", -17},
      {"sm2 decrypt, too short", (Runnable) () -> Vemo.sm2Decrypt(pair.privateKey, new byte[50]), "vemo_sm2_decrypt", 1},
      {"sm2 encrypt, key off the curve", (Runnable) () -> Vemo.sm2Encrypt(offCurve, m), "vemo_sm2_encrypt", -14},
      {"sm2 encrypt, empty message", (Runnable) () -> Vemo.sm2Encrypt(pair.publicKey, new byte[0]), "vemo_sm2_encrypt", -4},
      {"sm2 sign, empty message", (Runnable) () -> Vemo.sm2Sign(new byte[0], pair.publicKey, pair.privateKey), "SM2_sign", 100},
      {"sm2 verify, key off the curve", (Runnable) () -> Vemo.sm2Verify(m, offCurve, signatureBytes), "SM2_verify", -25},
      {"aes decrypt, not whole blocks", (Runnable) () -> Vemo.aesDecrypt(new byte[32], new byte[15], CipherMode.ECB, null), "Aes_decrypt", -1},
      {"aes cbc decrypt, empty", (Runnable) () -> Vemo.aesDecrypt(new byte[32], new byte[0], CipherMode.CBC, new byte[16]), "Aes_decryptCBC", -1},
      {"des decrypt, empty", (Runnable) () -> Vemo.desDecrypt(new byte[8], new byte[0], CipherMode.ECB, null), "Des_decrypt", -1},
      {"rsa sign, no key", (Runnable) () -> Vemo.rsaSign(garbage, m), "vemo_rsa_sign", -1},
      {"rsa encrypt, empty key", (Runnable) () -> Vemo.rsaEncrypt("", m), "vemo_rsa_encrypt", -1},
      {"rsa encrypt, no key", (Runnable) () -> Vemo.rsaEncrypt(garbage, m), "vemo_rsa_encrypt", -2},
      {"rsa encrypt, too long", (Runnable) () -> Vemo.rsaEncrypt(rsaPublic, new byte[118]), "vemo_rsa_encrypt", -1},
      {"rsa decrypt, no key", (Runnable) () -> Vemo.rsaDecrypt(garbage, new byte[128]), "vemo_rsa_decrypt", -2},
      {"rsa decrypt, not one block", (Runnable) () -> Vemo.rsaDecrypt(rsaPrivate, new byte[127]), "vemo_rsa_decrypt", -1},
      {"rsa keygen, no folder", (Runnable) () -> Vemo.rsaGenerateKeyPair(1024, "/nonexistent/a", "/nonexistent/b"), "Gen_rsa_keypair", -1},
      {"container, no file", (Runnable) () -> new Container("/nonexistent/container.key"), "vemo_container_open", -1},
    };
    for (Object[] c : cases) {
      String name = (String) c[0];
      VemoException error = assertThrows(name, VemoException.class, ((Runnable) c[1])::run);
      assertEquals(name, c[2], error.function());
      assertEquals(name, (int) (Integer) c[3], error.code());
      String sentence = Vemo.resultText((String) c[2], (Integer) c[3]);
      assertFalse(name, sentence.isEmpty());
      assertEquals(name, sentence, error.sentence());
      assertTrue(name, error.getMessage().contains(sentence));
    }
  }

  @Test
  public void argumentsRefusedBeforeAnyCall() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    Runnable[] cases = {
      () -> Vemo.sm2Encrypt(new byte[64], new byte[1]),
      () -> Vemo.sm2Sign(new byte[1], pair.publicKey, "QUJD"),
      () -> Vemo.sm4EncryptBlock(new byte[15], new byte[16]),
      () -> Vemo.aesEncrypt(new byte[31], new byte[1], CipherMode.ECB, null),
      () -> Vemo.aesEncrypt(new byte[32], new byte[1], CipherMode.CBC, null), // CBC without an iv
      () -> Vemo.aesEncrypt(new byte[32], new byte[1], CipherMode.ECB, new byte[16]),
      () -> Vemo.desEncrypt(new byte[8], new byte[1], CipherMode.CBC, ascii("11111111")),
      () -> Vemo.randomBytes(-1),
    };
    for (int i = 0; i < cases.length; ++i) {
      assertThrows("case " + i, IllegalArgumentException.class, cases[i]::run);
    }
  }

  @Test
  public void badSignaturesGiveFalse() {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    Sm2KeyPair other = Vemo.sm2GenerateKeyPair();
    byte[] message = ascii("message");
    byte[] signature = Vemo.sm2Sign(message, pair.publicKey, pair.privateKey);
    byte[] flipped = signature.clone();
    flipped[0] ^= 1;
    byte[] rZero = signature.clone();
    Arrays.fill(rZero, 0, 32, (byte) 0);
    assertFalse("altered message", Vemo.sm2Verify(ascii("massage"), pair.publicKey, signature));
    assertFalse("altered signature", Vemo.sm2Verify(message, pair.publicKey, flipped));
    assertFalse("r = 0", Vemo.sm2Verify(message, pair.publicKey, rZero));
    assertFalse("short", Vemo.sm2Verify(message, pair.publicKey, Arrays.copyOf(signature, 63)));
    assertFalse("other key", Vemo.sm2Verify(message, pair.publicKey, Vemo.sm2Sign(message, other.publicKey, other.privateKey)));
    byte[] rsaSignature = Vemo.rsaSign(rsaPrivate, message);
    assertFalse(Vemo.rsaVerify(rsaPublic, rsaSignature, ascii("massage")));
    rsaSignature[5] ^= 1;
    assertFalse(Vemo.rsaVerify(rsaPublic, rsaSignature, message));
  }

  // ---- the container, threads, another binding's data ----

  @Test
  public void containerFromTheTool() throws IOException {
    String publicFile = readText(fixture("rsa_public.pem"));
    String privateFile = readText(fixture("rsa_private.pem"));
    Container container;
    try (Container opened = new Container(fixture("container.key"))) {
      container = opened;
      assertEquals(publicFile, opened.publicPem());
      assertEquals(privateFile, opened.privatePem());
      ByteBuffer info = ByteBuffer.wrap(opened.info()).order(ByteOrder.nativeOrder());
      assertEquals(390, info.capacity());
      assertEquals(publicFile.length(), info.getInt(126));
      assertEquals(privateFile.length(), info.getInt(130));
      byte[] data = ascii("data");
      assertTrue(Vemo.rsaVerify(publicFile, Vemo.rsaSign(opened.privatePem(), data), data));
      assertArrayEquals(data, Vemo.rsaDecrypt(opened.privatePem(), Vemo.rsaEncrypt(opened.publicPem(), data)));
    }
    assertThrows(IllegalStateException.class, container::publicPem);
    container.close(); // a second close does nothing
  }

  @Test
  public void concurrentCalls() throws Exception {
    Sm2KeyPair pair = Vemo.sm2GenerateKeyPair();
    byte[] key = Vemo.randomBytes(32);
    byte[] iv = Vemo.randomBytes(16);
    String expectedPem = readText(fixture("rsa_public.pem"));
    int threadCount = 8;
    int rounds = 20;
    // The digests each thread must see, computed before any thread runs.
    Map<String, String> digests = new HashMap<>();
    for (int t = 0; t < threadCount; ++t) {
      for (int r = 0; r < rounds; ++r) {
        String message = "thread " + t + " round " + r;
        digests.put(message, hex(Vemo.sm3(ascii(message))));
      }
    }
    List<String> failures = Collections.synchronizedList(new ArrayList<>());
    try (Container container = new Container(fixture("container.key"))) {
      List<Thread> threads = new ArrayList<>();
      for (int t = 0; t < threadCount; ++t) {
        int seed = t;
        threads.add(new Thread(() -> {
          try {
            for (int r = 0; r < rounds; ++r) {
              String text = "thread " + seed + " round " + r;
              byte[] message = ascii(text);
              String what = null;
              if (!hex(Vemo.sm3(message)).equals(digests.get(text))) {
                what = "sm3";
              } else if (!Arrays.equals(message, Vemo.sm2Decrypt(pair.privateKey, Vemo.sm2Encrypt(pair.publicKey, message)))) {
                what = "sm2";
              } else if (!Vemo.sm2Verify(message, pair.publicKey, Vemo.sm2Sign(message, pair.publicKey, pair.privateKey))) {
                what = "sm2 signature";
              } else if (!Arrays.equals(message, Vemo.aesDecrypt(key, Vemo.aesEncrypt(key, message, CipherMode.CBC, iv), CipherMode.CBC, iv))) {
                what = "aes";
              } else if (!container.publicPem().equals(expectedPem)) {
                what = "container";
              }
              if (what != null) {
                failures.add("thread " + seed + ": " + what);
              }
            }
          } catch (RuntimeException error) {
            failures.add("thread " + seed + ": " + error);
          }
        }));
      }
      for (Thread thread : threads) {
        thread.start();
      }
      for (Thread thread : threads) {
        thread.join();
      }
    }
    assertEquals(Collections.emptyList(), failures);
  }

  @Test
  public void acceptsWhatPythonMade() throws IOException {
    Path dir = folder("VEMO_BINDING_CROSS");
    byte[] message = Files.readAllBytes(dir.resolve("message.bin"));
    String publicKey = readText(dir.resolve("sm2_public.txt").toString());
    String privateKey = readText(dir.resolve("sm2_private.txt").toString());
    assertTrue(Vemo.sm2Verify(message, publicKey, Files.readAllBytes(dir.resolve("sm2_signature.bin"))));
    assertArrayEquals(message, Vemo.sm2Decrypt(privateKey, Files.readAllBytes(dir.resolve("sm2_ciphertext.bin"))));
    byte[] rsaSignature = Files.readAllBytes(dir.resolve("rsa_signature.bin"));
    assertTrue(Vemo.rsaVerify(readText(fixture("rsa_public.pem")), rsaSignature, message));
    byte[] standardSignature = Files.readAllBytes(dir.resolve("sm2_standard_signature.der"));
    assertTrue(Sm2Standard.verify(Vemo.base64Decode(publicKey), message, standardSignature, Sm2Standard.DEFAULT_ID, Sm2Standard.SignatureForm.DER));
    byte[] standardCiphertext = Files.readAllBytes(dir.resolve("sm2_standard_ciphertext.der"));
    assertArrayEquals(message, Sm2Standard.decrypt(Vemo.base64Decode(privateKey), standardCiphertext, Sm2Standard.CiphertextForm.DER));
  }
}
