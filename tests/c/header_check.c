/* The public header as a C program sees it: every C declaration, the record
   type and the constants, compiled as C99 with warnings as errors. */
#include <vemo_encrypt.h>

/* Each C function's address, so that a declaration that C cannot take
   fails to compile. */
typedef void (*any_function)(void);
#define VEMO_ADDRESS(f) ((any_function)(f))

extern const any_function vemo_header_check_functions[];
const any_function vemo_header_check_functions[] = {
    VEMO_ADDRESS(vemo_version),           VEMO_ADDRESS(vemo_result_text),
    VEMO_ADDRESS(vemo_base64_encode),     VEMO_ADDRESS(vemo_base64_decode),
    VEMO_ADDRESS(vemo_rsa_sign),          VEMO_ADDRESS(vemo_rsa_verify),
    VEMO_ADDRESS(vemo_rsa_encrypt),       VEMO_ADDRESS(vemo_rsa_decrypt),
    VEMO_ADDRESS(vemo_sm2_gen_keypair),   VEMO_ADDRESS(vemo_sm2_encrypt),
    VEMO_ADDRESS(vemo_sm2_decrypt),       VEMO_ADDRESS(vemo_container_open),
    VEMO_ADDRESS(vemo_container_info),    VEMO_ADDRESS(vemo_container_public_pem),
    VEMO_ADDRESS(vemo_container_private_pem), VEMO_ADDRESS(vemo_container_public_key),
    VEMO_ADDRESS(vemo_container_private_key), VEMO_ADDRESS(vemo_container_close),
    VEMO_ADDRESS(vemo_sm3_new),           VEMO_ADDRESS(vemo_sm3_update),
    VEMO_ADDRESS(vemo_sm3_final),         VEMO_ADDRESS(vemo_sm3_free),
    VEMO_ADDRESS(vemo_md5_new),           VEMO_ADDRESS(vemo_md5_update),
    VEMO_ADDRESS(vemo_md5_final),         VEMO_ADDRESS(vemo_md5_free),
    VEMO_ADDRESS(vemo_cipher_new),        VEMO_ADDRESS(vemo_cipher_update),
    VEMO_ADDRESS(vemo_cipher_final),      VEMO_ADDRESS(vemo_cipher_free),
    /* The plain exports stay visible to C. */
    VEMO_ADDRESS(Get_file),               VEMO_ADDRESS(Read_file),
    VEMO_ADDRESS(Rsa_get_pub_key),        VEMO_ADDRESS(Rsa_pri_encrypt),
    VEMO_ADDRESS(Md5_sign),               VEMO_ADDRESS(Aes_encryptCBC),
    VEMO_ADDRESS(SM2_sign),               VEMO_ADDRESS(SM2_verify),
    VEMO_ADDRESS(SM3),                    VEMO_ADDRESS(SM4_encrypt),
};

/* The record's layout as C sees it (a negative array size fails). */
typedef char st_x509_is_390_bytes[sizeof(ST_X509) == 390 ? 1 : -1];
typedef char public_length_at_126[offsetof(ST_X509, public_key_length) == 126 ? 1 : -1];
typedef char room_code_is_distinct[VEMO_ROOM_TOO_SMALL == -1000 ? 1 : -1];
typedef char cipher_names[VEMO_SM4 == 1 && VEMO_AES256 == 2 && VEMO_DES == 3 && VEMO_ECB == 1 && VEMO_CBC == 2 &&
                                  VEMO_CTR == 3 && VEMO_GCM == 4 && VEMO_DECRYPT == 0 && VEMO_ENCRYPT == 1
                              ? 1
                              : -1];

