/* The library from C, through its C interface: every vemo_ function, with
   each result checked. Plain C99; it needs no C++ runtime of its own.

     c_interface [CONTAINER]

   With a key container (one made by `vemo container create` for the
   library's container key), the container functions load it and sign with
   its key; without one they show the refusal of a missing file. Exit status:
   0 when every step checked out. */
#include <vemo_encrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(const char* step, int ok) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", step);
  if (!ok) ++failures;
}

/* A result code with its sentence from the library. */
static int expect(const char* function, int32_t code, int32_t want) {
  if (code != want) printf("     %s: %d, %s\n", function, (int)code, vemo_result_text(function, code));
  return code == want;
}

static void symmetric_and_digests(void) {
  static const unsigned char message[] = "streamed through a cipher context in pieces of any size";
  const size_t count = sizeof message - 1;
  unsigned char key[32], iv[16], cipher[128], plain[128];
  size_t at = 0, n = 0, back = 0, i;
  int ok;
  vemo_cipher* c;
  vemo_sm3* sm3;
  vemo_md5* md5;
  unsigned char digest[32], whole[32];
  uint32_t whole_length = sizeof whole;

  for (i = 0; i < sizeof key; ++i) key[i] = (unsigned char)(i * 7 + 1);
  for (i = 0; i < sizeof iv; ++i) iv[i] = (unsigned char)(255 - i);
  /* AES-256 CBC in two pieces, then back, and the same bytes as the
     one-shot export. */
  c = vemo_cipher_new(VEMO_AES256, VEMO_CBC, VEMO_ENCRYPT, key, iv);
  ok = c != NULL && vemo_cipher_update(c, message, 10, cipher, sizeof cipher, &n) == 0;
  at = n;
  ok = ok && vemo_cipher_update(c, message + 10, count - 10, cipher + at, sizeof cipher - at, &n) == 0;
  at += n;
  ok = ok && vemo_cipher_final(c, cipher + at, sizeof cipher - at, &n) == 0;
  at += n;
  vemo_cipher_free(c);
  {
    unsigned char ref[128];
    int32_t ref_length = 0;
    ok = ok && Aes_encryptCBC(message, (int32_t)count, key, iv, ref, &ref_length) == 0 &&
         (size_t)ref_length == at && memcmp(ref, cipher, at) == 0;
  }
  c = vemo_cipher_new(VEMO_AES256, VEMO_CBC, VEMO_DECRYPT, key, iv);
  ok = ok && c != NULL && vemo_cipher_update(c, cipher, at, plain, sizeof plain, &n) == 0;
  back = n;
  ok = ok && vemo_cipher_final(c, plain + back, sizeof plain - back, &n) == 0;
  back += n;
  vemo_cipher_free(c);
  check("vemo_cipher: AES-256 CBC in pieces, the export's bytes, and back", ok && back == count &&
                                                                                memcmp(plain, message, count) == 0);

  /* SM4 ECB and DES CBC: a round trip each through a context. */
  {
    const int algorithms[2] = {VEMO_SM4, VEMO_DES};
    const int modes[2] = {VEMO_ECB, VEMO_CBC};
    int a;
    for (a = 0; a < 2; ++a) {
      vemo_cipher* e = vemo_cipher_new(algorithms[a], modes[a], VEMO_ENCRYPT, key, NULL);
      vemo_cipher* d = vemo_cipher_new(algorithms[a], modes[a], VEMO_DECRYPT, key, NULL);
      size_t total = 0, got = 0;
      ok = e != NULL && d != NULL && vemo_cipher_update(e, message, count, cipher, sizeof cipher, &n) == 0;
      total = n;
      ok = ok && vemo_cipher_final(e, cipher + total, sizeof cipher - total, &n) == 0;
      total += n;
      ok = ok && vemo_cipher_update(d, cipher, total, plain, sizeof plain, &n) == 0;
      got = n;
      ok = ok && vemo_cipher_final(d, plain + got, sizeof plain - got, &n) == 0;
      got += n;
      vemo_cipher_free(e);
      vemo_cipher_free(d);
      check(a == 0 ? "vemo_cipher: SM4 ECB round trip" : "vemo_cipher: DES CBC round trip",
            ok && got == count && memcmp(plain, message, count) == 0);
    }
  }

  /* SM3 of the message in pieces equals SM3 of the whole; the empty
     message has its digest. */
  sm3 = vemo_sm3_new();
  ok = sm3 != NULL && vemo_sm3_update(sm3, message, 3) == 0 && vemo_sm3_update(sm3, message + 3, count - 3) == 0 &&
       vemo_sm3_final(sm3, digest, sizeof digest, &n) == 0 && n == 32;
  ok = ok && SM3(message, (uint32_t)count, whole, &whole_length) == 0 && memcmp(digest, whole, 32) == 0;
  ok = ok && vemo_sm3_final(sm3, digest, sizeof digest, &n) == 0 && digest[0] == 0x1a && digest[31] == 0x2b;
  vemo_sm3_free(sm3);
  check("vemo_sm3: pieces, the export's digest, and the empty message", ok);
  md5 = vemo_md5_new();
  ok = md5 != NULL && vemo_md5_update(md5, (const unsigned char*)"abc", 3) == 0 &&
       vemo_md5_final(md5, digest, sizeof digest, &n) == 0 && n == 16 && digest[0] == 0x90 && digest[15] == 0x72;
  vemo_md5_free(md5);
  check("vemo_md5: MD5 of \"abc\" as published", ok);
}

static void base64_and_sm2(void) {
  char public_text[89], private_text[45], text[64];
  unsigned char public_key[65], private_key[32], cipher[200], plain[100], signature[64];
  static const unsigned char message[] = "a message for the receiver";
  const size_t count = sizeof message - 1;
  size_t n = 0, needed = 0;
  int ok;

  ok = vemo_base64_encode((const unsigned char*)"foobar", 6, NULL, 0, &needed) == VEMO_ROOM_TOO_SMALL &&
       needed == 9 && vemo_base64_encode((const unsigned char*)"foobar", 6, text, needed, &n) == 0 && n == 8 &&
       strcmp(text, "Zm9vYmFy") == 0;
  ok = ok && vemo_base64_decode(text, n, plain, sizeof plain, &n) == 0 && n == 6 && memcmp(plain, "foobar", 6) == 0;
  check("vemo_base64: a size query, then RFC 4648's \"foobar\" both ways", ok);

  ok = expect("vemo_sm2_gen_keypair", vemo_sm2_gen_keypair(public_text, sizeof public_text, private_text,
                                                           sizeof private_text),
              0);
  ok = ok && vemo_base64_decode(public_text, strlen(public_text), public_key, sizeof public_key, &n) == 0 &&
       n == 65 && vemo_base64_decode(private_text, strlen(private_text), private_key, sizeof private_key, &n) == 0 &&
       n == 32;
  check("vemo_sm2_gen_keypair: 88- and 44-character key texts", ok && strlen(public_text) == 88);
  ok = expect("vemo_sm2_encrypt", vemo_sm2_encrypt(public_key, message, count, cipher, sizeof cipher, &n), 0) &&
       n == count + 97;
  ok = ok && expect("vemo_sm2_decrypt", vemo_sm2_decrypt(private_key, cipher, n, plain, sizeof plain, &n), 0) &&
       n == count && memcmp(plain, message, count) == 0;
  check("vemo_sm2_encrypt and vemo_sm2_decrypt: C1 || C2 || C3 and back", ok);
  cipher[70] ^= 1;
  check("vemo_sm2_decrypt: altered ciphertext refused (-17)",
        vemo_sm2_decrypt(private_key, cipher, count + 97, plain, sizeof plain, &n) == -17);
  ok = SM2_sign(message, (int32_t)count, public_key, private_key, signature) == 0 &&
       SM2_verify(message, (int32_t)count, public_key, signature) == 0;
  check("SM2_sign and SM2_verify with the same keys (plain exports)", ok);
}

static void rsa(void) {
  char* private_pem;
  char* public_pem;
  unsigned char signature[512], cipher[512], plain[512];
  static const unsigned char message[] = "signed and encrypted with RSA";
  const size_t count = sizeof message - 1;
  size_t n = 0, k = 0;
  int ok;

  ok = Gen_rsa_keypair(2048, "c_interface_private.pem", "c_interface_public.pem") == 0;
  private_pem = Read_file("c_interface_private.pem");
  public_pem = Read_file("c_interface_public.pem");
  check("Gen_rsa_keypair and Read_file: a 2048-bit pair as PEM text", ok && private_pem && public_pem);
  if (!private_pem || !public_pem) {
    free(private_pem);
    free(public_pem);
    return;
  }
  ok = vemo_rsa_sign(private_pem, strlen(private_pem), message, count, NULL, 0, &k) == VEMO_ROOM_TOO_SMALL &&
       k == 256 && vemo_rsa_sign(private_pem, strlen(private_pem), message, count, signature, k, &n) == 0;
  ok = ok && vemo_rsa_verify(public_pem, strlen(public_pem), signature, n, message, count) == 0;
  signature[9] ^= 1;
  ok = ok && vemo_rsa_verify(public_pem, strlen(public_pem), signature, n, message, count) == -1;
  check("vemo_rsa_sign and vemo_rsa_verify: 256 bytes, and an altered one fails", ok);
  ok = vemo_rsa_encrypt(public_pem, strlen(public_pem), message, count, cipher, sizeof cipher, &n) == 0 && n == 256;
  ok = ok && vemo_rsa_decrypt(private_pem, strlen(private_pem), cipher, n, plain, sizeof plain, &n) == 0 &&
       n == count && memcmp(plain, message, count) == 0;
  check("vemo_rsa_encrypt and vemo_rsa_decrypt: PKCS#1 v1.5 and back", ok);
  free(private_pem);
  free(public_pem);
  remove("c_interface_private.pem");
  remove("c_interface_public.pem");
}

static void container(const char* path) {
  vemo_container* c = NULL;
  ST_X509 info;
  char* text;
  size_t needed = 0, n = 0;
  unsigned char block[256], back[256];
  int32_t length = 0;
  int ok;

  if (path == NULL) {
    ok = vemo_container_open("no-such-container.key", &c) == -1 && c == NULL;
    check("vemo_container_open: a missing file refused (-1, no handle); give a container to load one", ok);
    vemo_container_close(c);
    return;
  }
  ok = expect("vemo_container_open", vemo_container_open(path, &c), 0) && c != NULL;
  check("vemo_container_open: loaded and verified", ok);
  if (!ok) return;
  ok = vemo_container_info(c, &info) == 0 && info.public_key_length > 0;
  ok = ok && vemo_container_public_pem(c, NULL, 0, &needed) == VEMO_ROOM_TOO_SMALL &&
       needed == (size_t)info.public_key_length + 1;
  text = (char*)malloc(needed);
  ok = ok && text != NULL && vemo_container_public_pem(c, text, needed, &n) == 0 && strstr(text, "PUBLIC KEY");
  free(text);
  ok = ok && vemo_container_private_pem(c, NULL, 0, &needed) == VEMO_ROOM_TOO_SMALL;
  text = (char*)malloc(needed);
  ok = ok && text != NULL && vemo_container_private_pem(c, text, needed, &n) == 0 &&
       n == (size_t)info.private_key_length;
  if (text) memset(text, 0, needed);
  free(text);
  check("vemo_container_info and the PEM texts, each after a size query", ok);
  /* The container's keys as handles for the raw RSA operations. */
  ok = vemo_container_private_key(c) != NULL && vemo_container_public_key(c) != NULL &&
       Rsa_pri_encrypt(vemo_container_private_key(c), (const unsigned char*)"handle", 6, block, &length) == 0 &&
       Rsa_pub_decrypt(vemo_container_public_key(c), block, back, &length) == 0 && length == 6 &&
       memcmp(back, "handle", 6) == 0;
  check("vemo_container_private_key and _public_key: Rsa_pri_encrypt and Rsa_pub_decrypt", ok);
  vemo_container_close(c);
}

int main(int argc, char** argv) {
  printf("vemo_encrypt %s through its C interface\n", vemo_version());
  check("vemo_result_text names the room code",
        strstr(vemo_result_text("vemo_rsa_sign", VEMO_ROOM_TOO_SMALL), "room") != NULL);
  symmetric_and_digests();
  base64_and_sm2();
  rsa();
  container(argc > 1 ? argv[1] : NULL);
  printf("%s\n", failures == 0 ? "every step checked out" : "some steps failed");
  return failures == 0 ? 0 : 1;
}
