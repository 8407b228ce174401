'use strict';
// Tests of the Node.js binding against the built library (node --test).
// Environment, set by scripts/test-bindings.sh: VEMO_ENCRYPT_LIBRARY (the
// library), VEMO_BINDING_FIXTURES (rsa_private.pem, rsa_public.pem and
// container.key made by `vemo container create`), VEMO_BINDING_CROSS (what the
// Python binding made, to be accepted here).
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { spawnSync } = require('node:child_process');
const ve = require('..');

const h = (hex) => Buffer.from(hex, 'hex');
const FIXTURES = process.env.VEMO_BINDING_FIXTURES;
const CROSS = process.env.VEMO_BINDING_CROSS;
const noFixtures = FIXTURES ? false : 'VEMO_BINDING_FIXTURES (the container made by the vemo tool) is not set';
const fixture = (name) => path.join(FIXTURES, name);

const rsa = {};
before(() => {
  // One 1024-bit RSA key pair for the tests that need any key.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-node-'));
  try {
    ve.rsaGenerateKeyPair(1024, path.join(dir, 'k.pem'), path.join(dir, 'k.pub'));
    rsa.private = fs.readFileSync(path.join(dir, 'k.pem'), 'ascii');
    rsa.public = fs.readFileSync(path.join(dir, 'k.pub'), 'ascii');
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
});

test('published digests and blocks', () => {
  const sm4 = h('0123456789abcdeffedcba9876543210');
  const cases = [
    // SM3: the two examples of the SM3 standard's appendix.
    ['sm3 abc', ve.sm3(Buffer.from('abc')), '66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0'],
    ['sm3 abcd*16', ve.sm3(Buffer.from('abcd'.repeat(16))), 'debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732'],
    // SM4: the worked example of the SM4 standard (key = plaintext).
    ['sm4 encrypt', ve.sm4EncryptBlock(sm4, sm4), '681edf34d206965e86b3e94f536e4246'],
    ['sm4 decrypt', ve.sm4DecryptBlock(sm4, h('681edf34d206965e86b3e94f536e4246')), '0123456789abcdeffedcba9876543210'],
    // The empty message is a message (the library's documented SM3 of "").
    ['sm3 empty', ve.sm3(Buffer.alloc(0)), '1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b'],
    // MD5: RFC 1321, appendix A.5.
    ['md5 empty', ve.md5(Buffer.alloc(0)), 'd41d8cd98f00b204e9800998ecf8427e'],
    ['md5 abc', ve.md5(new Uint8Array([0x61, 0x62, 0x63])), '900150983cd24fb0d6963f7d28e17f72'],
    // A view into a larger buffer is read where it starts.
    ['sm3 of a view', ve.sm3(Buffer.from('xxabcxx').subarray(2, 5)), '66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0'],
  ];
  for (const [name, got, want] of cases) assert.equal(got.toString('hex'), want, name);
});

test('cipher known answers', () => {
  // The published blocks come first; PKCS#7 adds one block of padding, which
  // decryption takes off again. FIPS 197 C.3 (AES-256), SP 800-38A F.2.5
  // (CBC-AES256, two blocks), FIPS 81 table B1 (DES ECB).
  const cases = [
    ['aes ecb', ve.aesEncrypt, ve.aesDecrypt, h('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'), 'ecb', null,
      h('00112233445566778899aabbccddeeff'), '8ea2b7ca516745bfeafc49904b496089', 16],
    ['aes cbc', ve.aesEncrypt, ve.aesDecrypt, h('603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4'), 'cbc',
      h('000102030405060708090a0b0c0d0e0f'), h('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'),
      'f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d', 16],
    ['des ecb', ve.desEncrypt, ve.desDecrypt, h('0123456789abcdef'), 'ecb', null, Buffer.from('Now is the time for all '),
      '3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53', 8],
  ];
  for (const [name, encrypt, decrypt, key, mode, iv, plain, want, block] of cases) {
    const ciphertext = encrypt(key, plain, mode, iv);
    assert.equal(ciphertext.length, plain.length + block, name);
    assert.equal(ciphertext.subarray(0, plain.length).toString('hex'), want, name);
    assert.deepEqual(decrypt(key, ciphertext, mode, iv), plain, name);
  }
});

test('base64 (RFC 4648) and the version', () => {
  for (const [plain, text] of [['', ''], ['f', 'Zg=='], ['fo', 'Zm8='], ['foo', 'Zm9v'], ['foobar', 'Zm9vYmFy']]) {
    assert.equal(ve.base64Encode(Buffer.from(plain)), text);
    assert.equal(ve.base64Decode(text).toString(), plain);
  }
  assert.equal(ve.base64Decode('Zm9v!YmFy').toString(), 'foo');
  assert.match(ve.libraryVersion(), /^\d+\.\d+\.\d+/);
});

test("SM2 in the standard's forms: ciphertext forms, signatures with identities, key files", () => {
  const { publicKey, privateKey } = ve.sm2GenerateKeyPair();
  const message = Buffer.from('to a peer that speaks the standard');
  const forms = ['der', 'c1c3c2', 'c1c2c3'];
  for (const format of forms) {
    const ciphertext = ve.sm2EncryptStandard(publicKey, message, format);
    assert.deepEqual(ve.sm2DecryptStandard(privateKey, ciphertext, format), message, format);
    for (const other of forms) {
      assert.deepEqual(ve.sm2DecryptStandard(privateKey, ve.sm2ConvertCiphertext(ciphertext, format, other), other), message);
    }
  }
  const raw = ve.sm2EncryptStandard(publicKey, message, 'c1c3c2');
  // C1 (65 bytes) || C3 (32) || C2 becomes C1 || C2 || C3.
  assert.deepEqual(ve.sm2ConvertCiphertext(raw, 'c1c3c2', 'c1c2c3'),
    Buffer.concat([raw.subarray(0, 65), raw.subarray(97), raw.subarray(65, 97)]));
  for (const [format, id] of [['der', ve.SM2_DEFAULT_ID], ['raw', 'alice@example'], ['der', '']]) {
    const signature = ve.sm2SignStandard(privateKey, message, { id, format });
    assert.equal(ve.sm2VerifyStandard(publicKey, message, signature, { id, format }), true, `${format} ${id}`);
    assert.equal(ve.sm2VerifyStandard(publicKey, Buffer.concat([message, Buffer.from('!')]), signature, { id, format }), false);
    assert.equal(ve.sm2VerifyStandard(publicKey, message, signature, { id: 'someone else', format }), false);
  }
  assert.notDeepEqual(ve.sm2UserHash(publicKey), ve.sm2UserHash(publicKey, 'another id'));
  const rawPublic = ve.base64Decode(publicKey);
  const rawPrivate = ve.base64Decode(privateKey);
  for (const kind of ['spki-pem', 'spki-der', 'text']) {
    assert.deepEqual(ve.sm2KeyRead(ve.sm2KeyWrite(kind, publicKey)), { publicKey: rawPublic, privateKey: null }, kind);
  }
  for (const kind of ['pkcs8-pem', 'pkcs8-der', 'sec1-pem', 'sec1-der', 'text']) {
    assert.deepEqual(ve.sm2KeyRead(ve.sm2KeyWrite(kind, privateKey)), { publicKey: rawPublic, privateKey: rawPrivate }, kind);
  }
  const cases = [
    [() => ve.sm2DecryptStandard(ve.sm2GenerateKeyPair().privateKey, raw, 'c1c3c2'), 'vemo_sm2_decrypt_standard', -2008],
    [() => ve.sm2DecryptStandard(privateKey, Buffer.from([0x30, 0x10]), 'der'), 'vemo_sm2_decrypt_standard', -2004],
    [() => ve.sm2EncryptStandard(Buffer.concat([Buffer.from([4]), Buffer.alloc(64)]), message), 'vemo_sm2_encrypt_standard', -2002],
    [() => ve.sm2SignStandard(Buffer.alloc(32), message, { publicKey }), 'vemo_sm2_sign_standard', -2003],
    [() => ve.sm2KeyRead('not a key'), 'vemo_sm2_key_read', -2013],
  ];
  for (const [call, fn, code] of cases) {
    assert.throws(call, (e) => e instanceof ve.VemoError && e.function === fn && e.code === code && e.sentence === ve.resultText(fn, code), fn);
  }
});

const openssl = (args, input) => spawnSync('openssl', args, { input });
const opensslSm2 = (() => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-node-openssl-'));
  try {
    const done = openssl(['genpkey', '-algorithm', 'SM2', '-out', path.join(dir, 'k.pem')]);
    if (done.error) return 'no openssl command';
    return done.status === 0 ? false : 'this openssl command has no SM2';
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
})();

test("SM2 in the standard's forms against the openssl command, both ways", { skip: opensslSm2 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-node-openssl-'));
  const p = (name) => path.join(dir, name);
  const run = (args, input) => {
    const done = openssl(args, input);
    assert.equal(done.status, 0, String(done.stderr));
    return done.stdout;
  };
  try {
    const message = Buffer.from('made by one side, accepted by the other');
    fs.writeFileSync(p('msg'), message);
    run(['genpkey', '-algorithm', 'SM2', '-out', p('key.pem')]);
    run(['pkey', '-in', p('key.pem'), '-pubout', '-out', p('pub.pem')]);
    const { publicKey, privateKey } = ve.sm2KeyRead(fs.readFileSync(p('key.pem'), 'ascii'));
    assert.deepEqual(ve.sm2KeyRead(fs.readFileSync(p('pub.pem'), 'ascii')).publicKey, publicKey);
    const distid = `distid:${ve.SM2_DEFAULT_ID}`;
    fs.writeFileSync(p('ours.sig'), ve.sm2SignStandard(privateKey, message, { publicKey }));
    run(['pkeyutl', '-verify', '-pubin', '-inkey', p('pub.pem'), '-rawin', '-in', p('msg'), '-digest', 'sm3', '-sigfile', p('ours.sig'), '-pkeyopt', distid]);
    const theirs = run(['pkeyutl', '-sign', '-inkey', p('key.pem'), '-rawin', '-in', p('msg'), '-digest', 'sm3', '-pkeyopt', distid]);
    assert.equal(ve.sm2VerifyStandard(publicKey, message, theirs), true);
    assert.deepEqual(run(['pkeyutl', '-decrypt', '-inkey', p('key.pem')], ve.sm2EncryptStandard(publicKey, message)), message);
    assert.deepEqual(ve.sm2DecryptStandard(privateKey, run(['pkeyutl', '-encrypt', '-pubin', '-inkey', p('pub.pem')], message)), message);
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
});

test('digests over pieces, at every split', () => {
  const message = Buffer.from([...Array(290).keys()].map((i) => (i * 7) & 0xff));
  for (const [name, Kind, oneShot] of [['sm3', ve.Sm3, ve.sm3], ['md5', ve.Md5, ve.md5]]) {
    const whole = oneShot(message);
    for (const split of [...Array(70).keys(), message.length - 1, message.length]) {
      const digest = new Kind().update(message.subarray(0, split)).update(Buffer.alloc(0)).update(message.subarray(split));
      assert.deepEqual(digest.digest(), whole, `${name} ${split}`);
      assert.deepEqual(digest.digest(), whole); // again, from the result kept
      assert.throws(() => digest.update(Buffer.alloc(1)), /final/);
    }
  }
});

test('ciphers over pieces give the one-shot bytes', () => {
  const sm4Key = h('0123456789abcdeffedcba9876543210');
  const iv16 = ve.randomBytes(16);
  const iv8 = Buffer.alloc(8);
  const aesKey = ve.randomBytes(32);
  const desKey = ve.randomBytes(8);
  // PKCS#7 and the chaining written out over the one-block SM4 function.
  const sm4Model = (data, mode) => {
    const pad = 16 - (data.length % 16);
    const padded = Buffer.concat([data, Buffer.alloc(pad, pad)]);
    const out = [];
    let previous = iv16;
    for (let i = 0; i < padded.length; i += 16) {
      let block = Buffer.from(padded.subarray(i, i + 16));
      if (mode === 'cbc') block = block.map((b, j) => b ^ previous[j]);
      previous = ve.sm4EncryptBlock(sm4Key, block);
      out.push(previous);
    }
    return Buffer.concat(out);
  };
  const cases = [
    [ve.SM4, sm4Key, iv16, sm4Model],
    [ve.AES256, aesKey, iv16, (d, m) => ve.aesEncrypt(aesKey, d, m, m === 'cbc' ? iv16 : null)],
    [ve.DES, desKey, iv8, (d, m) => ve.desEncrypt(desKey, d, m, m === 'cbc' ? iv8 : null)],
  ];
  for (const [algorithm, key, iv, oneShot] of cases) {
    for (const mode of ['ecb', 'cbc']) {
      const useIv = mode === 'cbc' ? iv : null;
      for (const size of [0, 1, 15, 16, 17, 100]) {
        const data = ve.randomBytes(size);
        const expected = oneShot(data, mode);
        for (const split of new Set([0, 1, size >> 1, Math.max(size - 1, 0), size])) {
          const name = `${algorithm} ${mode} ${size} split ${split}`;
          const encrypt = new ve.Cipher(algorithm, mode, 'encrypt', key, useIv);
          const ciphertext = Buffer.concat([encrypt.update(data.subarray(0, split)), encrypt.update(data.subarray(split)), encrypt.final()]);
          assert.deepEqual(ciphertext, expected, name);
          const decrypt = new ve.Cipher(algorithm, mode, 'decrypt', key, useIv);
          const cut = Math.min(split, ciphertext.length);
          const plain = Buffer.concat([decrypt.update(ciphertext.subarray(0, cut)), decrypt.update(ciphertext.subarray(cut)), decrypt.final()]);
          assert.deepEqual(plain, data, name);
        }
      }
    }
  }
  for (const size of [0, 15]) {
    const decrypt = new ve.Cipher(ve.AES256, 'ecb', 'decrypt', Buffer.alloc(32));
    decrypt.update(Buffer.alloc(size));
    assert.throws(() => decrypt.final(), (e) => e instanceof ve.VemoError && e.function === 'vemo_cipher_final' && e.code === -1);
    assert.throws(() => decrypt.update(Buffer.alloc(1)), /finished/);
  }
  assert.throws(() => new ve.Cipher(ve.SM4, 'cbc', 'encrypt', Buffer.alloc(16)), TypeError);
  assert.throws(() => new ve.Cipher(ve.DES, 'cbc', 'encrypt', Buffer.alloc(8), Buffer.alloc(16)), RangeError);
  assert.throws(() => new ve.Cipher(9, 'ecb', 'encrypt', Buffer.alloc(16)), RangeError);
});

test('SM2 round trips with text and raw keys', () => {
  const { publicKey, privateKey } = ve.sm2GenerateKeyPair();
  assert.equal(publicKey.length, 88);
  assert.equal(privateKey.length, 44);
  const rawPublic = ve.base64Decode(publicKey);
  const rawPrivate = ve.base64Decode(privateKey);
  for (const size of [1, 1100, 256]) {
    const message = ve.randomBytes(size);
    const ciphertext = ve.sm2Encrypt(publicKey, message);
    assert.equal(ciphertext.length, size + 97);
    assert.deepEqual(ve.sm2Decrypt(privateKey, ciphertext), message);
    assert.deepEqual(ve.sm2Decrypt(rawPrivate, ve.sm2Encrypt(rawPublic, message)), message);
    const signature = ve.sm2Sign(message, publicKey, rawPrivate);
    assert.equal(signature.length, 64);
    assert.equal(ve.sm2Verify(message, rawPublic, signature), true);
  }
});

test('AES and DES round trips at every length', () => {
  const aesKey = ve.randomBytes(32);
  const aesIv = ve.randomBytes(16);
  const desKey = ve.randomBytes(8);
  for (const mode of ['ecb', 'cbc', 'CBC']) {
    for (const size of [0, 1, 7, 8, 15, 16, 17, 1000]) {
      const data = ve.randomBytes(size);
      const cbc = mode.toLowerCase() === 'cbc';
      const iv = cbc ? aesIv : null;
      assert.deepEqual(ve.aesDecrypt(aesKey, ve.aesEncrypt(aesKey, data, mode, iv), mode, iv), data, `aes ${mode} ${size}`);
      const desIv = cbc ? Buffer.alloc(8) : null;
      assert.deepEqual(ve.desDecrypt(desKey, ve.desEncrypt(desKey, data, mode, desIv), mode, desIv), data, `des ${mode} ${size}`);
    }
  }
});

test('RSA and Base64 round trips', () => {
  const data = Buffer.from('signed data');
  const signature = ve.rsaSign(rsa.private, data);
  assert.equal(signature.length, 128);
  assert.equal(ve.rsaVerify(rsa.public, signature, data), true);
  for (const size of [0, 1, 117]) {
    const message = ve.randomBytes(size);
    const ciphertext = ve.rsaEncrypt(rsa.public, message);
    assert.equal(ciphertext.length, 128);
    assert.deepEqual(ve.rsaDecrypt(rsa.private, ciphertext), message);
  }
  for (const size of [0, 1, 2, 3, 100, 4099]) {
    const bytes = ve.randomBytes(size);
    assert.deepEqual(ve.base64Decode(ve.base64Encode(bytes)), bytes);
  }
});

test('each failure throws VemoError with its function, code and sentence', () => {
  const pair = ve.sm2GenerateKeyPair();
  const other = ve.sm2GenerateKeyPair();
  const ciphertext = ve.sm2Encrypt(pair.publicKey, Buffer.from('secret'));
  const damaged = Buffer.from(ciphertext);
  damaged[damaged.length - 1] ^= 1;
  const offCurve = Buffer.concat([Buffer.from([4]), Buffer.alloc(64)]);
  const signatureBytes = Buffer.from([...Array(64).keys()]);
  const garbage = '-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n';
  const m = Buffer.from('m');
  const cases = [
    ['sm2 decrypt, wrong key', () => ve.sm2Decrypt(other.privateKey, ciphertext), 'vemo_sm2_decrypt', -17],
    ['sm2 decrypt, damaged', () => ve.sm2Decrypt(pair.privateKey, damaged), 'vemo_sm2_decrypt', -17],
    ['sm2 decrypt, too short', () => ve.sm2Decrypt(pair.privateKey, Buffer.alloc(50)), 'vemo_sm2_decrypt', 1],
    ['sm2 decrypt, no message', () => ve.sm2Decrypt(pair.privateKey, ciphertext.subarray(0, 97)), 'vemo_sm2_decrypt', -15],
    ['sm2 encrypt, key off the curve', () => ve.sm2Encrypt(offCurve, m), 'vemo_sm2_encrypt', -14],
    ['sm2 encrypt, empty message', () => ve.sm2Encrypt(pair.publicKey, Buffer.alloc(0)), 'vemo_sm2_encrypt', -4],
    ['sm2 sign, empty message', () => ve.sm2Sign(Buffer.alloc(0), pair.publicKey, pair.privateKey), 'SM2_sign', 100],
    ['sm2 verify, key off the curve', () => ve.sm2Verify(m, offCurve, signatureBytes), 'SM2_verify', -25],
    ['aes decrypt, not whole blocks', () => ve.aesDecrypt(Buffer.alloc(32), Buffer.alloc(15), 'ecb'), 'Aes_decrypt', -1],
    ['aes cbc decrypt, empty', () => ve.aesDecrypt(Buffer.alloc(32), Buffer.alloc(0), 'cbc', Buffer.alloc(16)), 'Aes_decryptCBC', -1],
    ['des cbc decrypt, not whole blocks', () => ve.desDecrypt(Buffer.alloc(8), Buffer.alloc(9), 'cbc', Buffer.alloc(8)), 'Des_decryptCBC', -1],
    ['rsa sign, no key', () => ve.rsaSign(garbage, m), 'vemo_rsa_sign', -1],
    ['rsa encrypt, empty key', () => ve.rsaEncrypt('', m), 'vemo_rsa_encrypt', -1],
    ['rsa encrypt, no key', () => ve.rsaEncrypt(garbage, m), 'vemo_rsa_encrypt', -2],
    ['rsa encrypt, too long', () => ve.rsaEncrypt(rsa.public, Buffer.alloc(118)), 'vemo_rsa_encrypt', -1],
    ['rsa decrypt, empty key', () => ve.rsaDecrypt('', Buffer.alloc(128)), 'vemo_rsa_decrypt', -3],
    ['rsa decrypt, not one block', () => ve.rsaDecrypt(rsa.private, Buffer.alloc(127)), 'vemo_rsa_decrypt', -1],
    ['rsa keygen, no folder', () => ve.rsaGenerateKeyPair(1024, '/nonexistent/a', '/nonexistent/b'), 'Gen_rsa_keypair', -1],
    ['container, no file', () => new ve.Container('/nonexistent/container.key'), 'vemo_container_open', -1],
  ];
  for (const [name, call, fn, code] of cases) {
    const sentence = ve.resultText(fn, code);
    assert.ok(sentence.length > 0, name);
    assert.throws(call, (error) => {
      assert.ok(error instanceof ve.VemoError, name);
      assert.equal(error.function, fn, name);
      assert.equal(error.code, code, name);
      assert.equal(error.sentence, sentence, name);
      assert.ok(error.message.includes(sentence), name);
      return true;
    }, name);
  }
});

test('arguments refused before any call', () => {
  const pair = ve.sm2GenerateKeyPair();
  const cases = [
    [RangeError, () => ve.sm2Encrypt(Buffer.alloc(64), Buffer.alloc(1))],
    [RangeError, () => ve.sm2Sign(Buffer.alloc(1), pair.publicKey, 'QUJD')],
    [RangeError, () => ve.sm4EncryptBlock(Buffer.alloc(15), Buffer.alloc(16))],
    [RangeError, () => ve.aesEncrypt(Buffer.alloc(31), Buffer.alloc(1), 'ecb')],
    [TypeError, () => ve.aesEncrypt(Buffer.alloc(32), Buffer.alloc(1), 'cbc')], // CBC without an iv
    [TypeError, () => ve.aesEncrypt(Buffer.alloc(32), Buffer.alloc(1), 'ecb', Buffer.alloc(16))],
    [RangeError, () => ve.aesEncrypt(Buffer.alloc(32), Buffer.alloc(1), 'ctr', Buffer.alloc(16))],
    [RangeError, () => ve.desEncrypt(Buffer.alloc(8), Buffer.alloc(1), 'cbc', Buffer.alloc(8, 1))],
    [RangeError, () => ve.randomBytes(-1)],
    [TypeError, () => ve.md5('text')],
  ];
  cases.forEach(([kind, call], index) => assert.throws(call, kind, `case ${index}`));
});

test('a signature that does not verify gives false', () => {
  const pair = ve.sm2GenerateKeyPair();
  const other = ve.sm2GenerateKeyPair();
  const message = Buffer.from('message');
  const signature = ve.sm2Sign(message, pair.publicKey, pair.privateKey);
  const flipped = Buffer.from(signature);
  flipped[0] ^= 1;
  const n = h('fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123');
  const cases = [
    ['altered message', Buffer.from('massage'), signature],
    ['altered signature', message, flipped],
    ['r = 0', message, Buffer.concat([Buffer.alloc(32), signature.subarray(32)])],
    ['s = 0', message, Buffer.concat([signature.subarray(0, 32), Buffer.alloc(32)])],
    ['r = s = n', message, Buffer.concat([n, n])],
    ['short', message, signature.subarray(0, 63)],
    ['other key', message, ve.sm2Sign(message, other.publicKey, other.privateKey)],
  ];
  for (const [name, msg, sig] of cases) assert.equal(ve.sm2Verify(msg, pair.publicKey, sig), false, name);
  const rsaSignature = ve.rsaSign(rsa.private, message);
  assert.equal(ve.rsaVerify(rsa.public, rsaSignature, Buffer.from('massage')), false);
  rsaSignature[5] ^= 1;
  assert.equal(ve.rsaVerify(rsa.public, rsaSignature, message), false);
});

test('a container written by the vemo tool opens and its keys work', { skip: noFixtures }, () => {
  const publicFile = fs.readFileSync(fixture('rsa_public.pem'), 'ascii');
  const privateFile = fs.readFileSync(fixture('rsa_private.pem'), 'ascii');
  const container = new ve.Container(fixture('container.key'));
  try {
    assert.equal(container.publicPem, publicFile);
    assert.equal(container.privatePem, privateFile);
    const info = container.info;
    assert.equal(info.length, 390);
    assert.equal(os.endianness() === 'LE' ? info.readInt32LE(126) : info.readInt32BE(126), publicFile.length);
    assert.equal(os.endianness() === 'LE' ? info.readInt32LE(130) : info.readInt32BE(130), privateFile.length);
    const data = Buffer.from('data');
    assert.equal(ve.rsaVerify(publicFile, ve.rsaSign(container.privatePem, data), data), true);
    assert.deepEqual(ve.rsaDecrypt(container.privatePem, ve.rsaEncrypt(container.publicPem, data)), data);
  } finally {
    container.close();
  }
  assert.throws(() => container.publicPem, /closed/);
  container.close(); // a second close does nothing
});

test('use from several worker threads at once', { skip: noFixtures }, async () => {
  // Each worker loads the binding and the library for itself and runs the
  // same operations; the digests it must see come from this thread.
  const pair = ve.sm2GenerateKeyPair();
  const rounds = 20;
  const workers = 4;
  const digests = {};
  for (let w = 0; w < workers; ++w) {
    for (let r = 0; r < rounds; ++r) digests[`worker ${w} round ${r}`] = ve.sm3(Buffer.from(`worker ${w} round ${r}`)).toString('hex');
  }
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const fs = require('node:fs');
    const ve = require(${JSON.stringify(path.resolve(__dirname, '..'))});
    const { id, rounds, pair, digests, container: file, publicPem } = workerData;
    const failures = [];
    const key = ve.randomBytes(32), iv = ve.randomBytes(16);
    const container = new ve.Container(file);
    for (let r = 0; r < rounds; ++r) {
      const text = 'worker ' + id + ' round ' + r;
      const message = Buffer.from(text);
      if (ve.sm3(message).toString('hex') !== digests[text]) failures.push(text + ': sm3');
      if (!ve.sm2Decrypt(pair.privateKey, ve.sm2Encrypt(pair.publicKey, message)).equals(message)) failures.push(text + ': sm2');
      if (!ve.sm2Verify(message, pair.publicKey, ve.sm2Sign(message, pair.publicKey, pair.privateKey))) failures.push(text + ': sm2 signature');
      if (!ve.aesDecrypt(key, ve.aesEncrypt(key, message, 'cbc', iv), 'cbc', iv).equals(message)) failures.push(text + ': aes');
      if (container.publicPem !== publicPem) failures.push(text + ': container');
    }
    container.close();
    parentPort.postMessage({ failures, rounds });
  `;
  const publicPem = fs.readFileSync(fixture('rsa_public.pem'), 'ascii');
  const results = await Promise.all([...Array(workers).keys()].map((id) => new Promise((resolve, reject) => {
    const worker = new Worker(source, {
      eval: true,
      workerData: { id, rounds, pair, digests, container: fixture('container.key'), publicPem },
    });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  assert.deepEqual(results, Array(workers).fill({ failures: [], rounds }));
});

test('accepts what the Python binding made', { skip: CROSS ? false : 'VEMO_BINDING_CROSS is not set' }, () => {
  const read = (name) => fs.readFileSync(path.join(CROSS, name));
  const message = read('message.bin');
  assert.equal(ve.sm2Verify(message, read('sm2_public.txt').toString('ascii'), read('sm2_signature.bin')), true);
  assert.deepEqual(ve.sm2Decrypt(read('sm2_private.txt').toString('ascii'), read('sm2_ciphertext.bin')), message);
  assert.equal(ve.rsaVerify(fs.readFileSync(fixture('rsa_public.pem'), 'ascii'), read('rsa_signature.bin'), message), true);
  assert.equal(ve.sm2VerifyStandard(read('sm2_public.txt').toString('ascii'), message, read('sm2_standard_signature.der')), true);
  assert.deepEqual(ve.sm2DecryptStandard(read('sm2_private.txt').toString('ascii'), read('sm2_standard_ciphertext.der')), message);
});
