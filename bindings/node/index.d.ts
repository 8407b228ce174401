// Types of the vemo_encrypt binding for Node.js (index.js).

/// <reference types="node" />

export type Bytes = Uint8Array;
/** An SM2 key: its Base64 key text or its raw bytes. */
export type Key = string | Uint8Array;
export type Mode = 'ecb' | 'cbc' | 'ECB' | 'CBC';
export type CiphertextForm = 'der' | 'c1c3c2' | 'c1c2c3';
export type SignatureForm = 'der' | 'raw';
export type KeyFileKind = 'spki-der' | 'spki-pem' | 'pkcs8-der' | 'pkcs8-pem' | 'sec1-der' | 'sec1-pem' | 'text';

export const ROOM_TOO_SMALL: -1000;
export const DECLARATIONS: readonly string[];
export const SM4: 1;
export const AES256: 2;
export const DES: 3;
export const SM2_DEFAULT_ID: '1234567812345678';

/** A failure reported by the library. */
export class VemoError extends Error {
  /** The C function that failed. */
  readonly function: string;
  /** Its result code. */
  readonly code: number;
  /** The library's sentence for that code. */
  readonly sentence: string;
}

export interface Library {
  readonly path: string;
}

export function load(path?: string): Library;
export function libraryVersion(): string;
export function resultText(functionName: string, code: number): string;

export function base64Encode(data: Bytes): string;
export function base64Decode(text: string | Bytes): Buffer;

export function sm2GenerateKeyPair(): { publicKey: string; privateKey: string };
export function sm2Encrypt(publicKey: Key, message: Bytes): Buffer;
export function sm2Decrypt(privateKey: Key, ciphertext: Bytes): Buffer;
export function sm2Sign(message: Bytes, publicKey: Key, privateKey: Key): Buffer;
export function sm2Verify(message: Bytes, publicKey: Key, signature: Bytes): boolean;

export function sm2EncryptStandard(publicKey: Key, message: Bytes, format?: CiphertextForm): Buffer;
export function sm2DecryptStandard(privateKey: Key, ciphertext: Bytes, format?: CiphertextForm): Buffer;
export function sm2ConvertCiphertext(ciphertext: Bytes, fromFormat: CiphertextForm, toFormat: CiphertextForm): Buffer;
export function sm2SignStandard(
  privateKey: Key,
  message: Bytes,
  options?: { publicKey?: Key | null; id?: string | Bytes; format?: SignatureForm },
): Buffer;
export function sm2VerifyStandard(
  publicKey: Key,
  message: Bytes,
  signature: Bytes,
  options?: { id?: string | Bytes; format?: SignatureForm },
): boolean;
export function sm2UserHash(publicKey: Key, id?: string | Bytes): Buffer;
export function sm2KeyRead(keyFile: string | Bytes): { publicKey: Buffer; privateKey: Buffer | null };
export function sm2KeyWrite(kind: KeyFileKind, key: Key): string | Buffer;

export function sm3(data: Bytes): Buffer;
export function md5(data: Bytes): Buffer;
export function sm4EncryptBlock(key: Bytes, block: Bytes): Buffer;
export function sm4DecryptBlock(key: Bytes, block: Bytes): Buffer;
export function randomBytes(count: number): Buffer;

export function aesEncrypt(key: Bytes, data: Bytes, mode?: Mode, iv?: Bytes | null): Buffer;
export function aesDecrypt(key: Bytes, data: Bytes, mode?: Mode, iv?: Bytes | null): Buffer;
export function desEncrypt(key: Bytes, data: Bytes, mode?: Mode, iv?: Bytes | null): Buffer;
export function desDecrypt(key: Bytes, data: Bytes, mode?: Mode, iv?: Bytes | null): Buffer;

export function rsaGenerateKeyPair(bits: number, privatePath: string, publicPath: string): void;
export function rsaSign(privatePem: string | Bytes, data: Bytes): Buffer;
export function rsaVerify(publicPem: string | Bytes, signature: Bytes, data: Bytes): boolean;
export function rsaEncrypt(publicPem: string | Bytes, data: Bytes): Buffer;
export function rsaDecrypt(privatePem: string | Bytes, ciphertext: Bytes): Buffer;

declare class Digest {
  update(data: Bytes): this;
  digest(): Buffer;
}
/** SM3 over data given in pieces; the empty message is a message. */
export class Sm3 extends Digest {
  constructor();
}
/** MD5 over data given in pieces. */
export class Md5 extends Digest {
  constructor();
}

/** SM4, AES-256 or DES in ECB or CBC mode with PKCS#7 padding over data given in pieces. */
export class Cipher {
  constructor(algorithm: 1 | 2 | 3, mode: Mode, direction: 'encrypt' | 'decrypt', key: Bytes, iv?: Bytes | null);
  readonly blockSize: number;
  update(data: Bytes): Buffer;
  final(): Buffer;
}

/** A key container: its 390-byte information block and its RSA keys as PEM text. */
export class Container {
  constructor(path?: string | null);
  readonly info: Buffer;
  readonly publicPem: string;
  readonly privatePem: string;
  close(): void;
}
