// Tests of the C# binding against the built library (NUnit 2.6).
// Environment, set by scripts/test-bindings.sh: VEMO_ENCRYPT_LIBRARY (the
// library), VEMO_BINDING_FIXTURES (rsa_private.pem, rsa_public.pem and
// container.key made by `vemo container create`), VEMO_BINDING_CROSS (what the
// Python binding made, to be accepted here).
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using NUnit.Framework;
using VemoEncrypt;

namespace VemoEncrypt.Tests
{
    static class Util
    {
        internal static byte[] H(string hex)
        {
            return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
        }

        internal static string Hex(byte[] bytes)
        {
            return BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
        }

        internal static string Folder(string variable)
        {
            string folder = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(folder))
                Assert.Ignore(variable + " is not set (scripts/test-bindings.sh sets it)");
            return folder;
        }

        internal static string Fixture(string name)
        {
            return Path.Combine(Folder("VEMO_BINDING_FIXTURES"), name);
        }

        internal static byte[] Prefix(byte[] bytes, int count)
        {
            return bytes.Take(count).ToArray();
        }

        static string rsaPrivate, rsaPublic;

        // One 1024-bit RSA key pair for the tests that need any key.
        internal static void RsaKeys(out string privatePem, out string publicPem)
        {
            lock (typeof(Util))
            {
                if (rsaPrivate == null)
                {
                    string folder = Path.Combine(Path.GetTempPath(), "vemo-dotnet-" + Guid.NewGuid().ToString("N"));
                    Directory.CreateDirectory(folder);
                    try
                    {
                        Vemo.RsaGenerateKeyPair(1024, Path.Combine(folder, "k.pem"), Path.Combine(folder, "k.pub"));
                        rsaPrivate = File.ReadAllText(Path.Combine(folder, "k.pem"));
                        rsaPublic = File.ReadAllText(Path.Combine(folder, "k.pub"));
                    }
                    finally
                    {
                        Directory.Delete(folder, true);
                    }
                }
                privatePem = rsaPrivate;
                publicPem = rsaPublic;
            }
        }
    }

    [TestFixture]
    public class Vectors
    {
        static readonly byte[] Sm4Example = Util.H("0123456789abcdeffedcba9876543210");

        [Test]
        public void DigestsAndBlocks()
        {
            var cases = new[] {
                // SM3: the two examples of the SM3 standard's appendix.
                new { Name = "sm3 abc", Got = Vemo.Sm3(Encoding.ASCII.GetBytes("abc")),
                      Want = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0" },
                new { Name = "sm3 abcd*16", Got = Vemo.Sm3(Encoding.ASCII.GetBytes(string.Concat(Enumerable.Repeat("abcd", 16)))),
                      Want = "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732" },
                // SM4: the worked example of the SM4 standard (key = plaintext).
                new { Name = "sm4 encrypt", Got = Vemo.Sm4EncryptBlock(Sm4Example, Sm4Example),
                      Want = "681edf34d206965e86b3e94f536e4246" },
                new { Name = "sm4 decrypt", Got = Vemo.Sm4DecryptBlock(Sm4Example, Util.H("681edf34d206965e86b3e94f536e4246")),
                      Want = "0123456789abcdeffedcba9876543210" },
                // The empty message is a message (the library's documented SM3 of "").
                new { Name = "sm3 empty", Got = Vemo.Sm3(new byte[0]),
                      Want = "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b" },
                // MD5: RFC 1321, appendix A.5.
                new { Name = "md5 empty", Got = Vemo.Md5(new byte[0]), Want = "d41d8cd98f00b204e9800998ecf8427e" },
                new { Name = "md5 abc", Got = Vemo.Md5(Encoding.ASCII.GetBytes("abc")),
                      Want = "900150983cd24fb0d6963f7d28e17f72" },
            };
            foreach (var c in cases)
                Assert.AreEqual(c.Want, Util.Hex(c.Got), c.Name);
        }

        [Test]
        public void CipherKnownAnswers()
        {
            // The published blocks come first; PKCS#7 adds one block of padding,
            // which decryption takes off again.
            var cases = new[] {
                // FIPS 197, appendix C.3 (AES-256).
                new { Name = "aes ecb", Aes = true, Mode = CipherMode.Ecb, Iv = (byte[])null,
                      Key = Util.H("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                      Plain = Util.H("00112233445566778899aabbccddeeff"), Want = "8ea2b7ca516745bfeafc49904b496089", Block = 16 },
                // SP 800-38A, F.2.5 (CBC-AES256.Encrypt), the first two blocks.
                new { Name = "aes cbc", Aes = true, Mode = CipherMode.Cbc, Iv = Util.H("000102030405060708090a0b0c0d0e0f"),
                      Key = Util.H("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                      Plain = Util.H("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"),
                      Want = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d", Block = 16 },
                // FIPS 81, appendix B, table B1 (DES ECB).
                new { Name = "des ecb", Aes = false, Mode = CipherMode.Ecb, Iv = (byte[])null, Key = Util.H("0123456789abcdef"),
                      Plain = Encoding.ASCII.GetBytes("Now is the time for all "),
                      Want = "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", Block = 8 },
            };
            foreach (var c in cases)
            {
                byte[] ciphertext = c.Aes ? Vemo.AesEncrypt(c.Key, c.Plain, c.Mode, c.Iv) : Vemo.DesEncrypt(c.Key, c.Plain, c.Mode, c.Iv);
                Assert.AreEqual(c.Plain.Length + c.Block, ciphertext.Length, c.Name);
                Assert.AreEqual(c.Want, Util.Hex(Util.Prefix(ciphertext, c.Plain.Length)), c.Name);
                byte[] back = c.Aes ? Vemo.AesDecrypt(c.Key, ciphertext, c.Mode, c.Iv) : Vemo.DesDecrypt(c.Key, ciphertext, c.Mode, c.Iv);
                CollectionAssert.AreEqual(c.Plain, back, c.Name);
            }
        }

        [Test]
        public void Base64Rfc4648()
        {
            string[,] cases = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foobar", "Zm9vYmFy" } };
            for (int i = 0; i < cases.GetLength(0); ++i)
            {
                Assert.AreEqual(cases[i, 1], Vemo.Base64Encode(Encoding.ASCII.GetBytes(cases[i, 0])));
                Assert.AreEqual(cases[i, 0], Encoding.ASCII.GetString(Vemo.Base64Decode(cases[i, 1])));
            }
            Assert.AreEqual("foo", Encoding.ASCII.GetString(Vemo.Base64Decode("Zm9v!YmFy")));
            StringAssert.IsMatch(@"^\d+\.\d+\.\d+", Vemo.LibraryVersion);
        }
    }

    [TestFixture]
    public class Sm2StandardForms
    {
        [Test]
        public void FormsRoundTripAndConvert()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            byte[] publicKey = Vemo.Base64Decode(pair.PublicKey), privateKey = Vemo.Base64Decode(pair.PrivateKey);
            byte[] message = Encoding.ASCII.GetBytes("to a peer that speaks the standard");
            var forms = new[] { Sm2CiphertextForm.Der, Sm2CiphertextForm.C1C3C2, Sm2CiphertextForm.C1C2C3 };
            foreach (var form in forms)
            {
                byte[] ciphertext = Sm2Standard.Encrypt(publicKey, message, form);
                CollectionAssert.AreEqual(message, Sm2Standard.Decrypt(privateKey, ciphertext, form), form.ToString());
                foreach (var other in forms)
                    CollectionAssert.AreEqual(message, Sm2Standard.Decrypt(privateKey, Sm2Standard.ConvertCiphertext(ciphertext, form, other), other));
            }
            byte[] raw = Sm2Standard.Encrypt(publicKey, message, Sm2CiphertextForm.C1C3C2);
            // C1 (65 bytes) || C3 (32) || C2 becomes C1 || C2 || C3.
            CollectionAssert.AreEqual(raw.Take(65).Concat(raw.Skip(97)).Concat(raw.Skip(65).Take(32)).ToArray(),
                                      Sm2Standard.ConvertCiphertext(raw, Sm2CiphertextForm.C1C3C2, Sm2CiphertextForm.C1C2C3));
            foreach (var c in new[] { new { Form = Sm2SignatureForm.Der, Id = Sm2Standard.DefaultId },
                                      new { Form = Sm2SignatureForm.Raw, Id = "alice@example" },
                                      new { Form = Sm2SignatureForm.Der, Id = "" } })
            {
                byte[] signature = Sm2Standard.Sign(privateKey, message, null, c.Id, c.Form);
                Assert.IsTrue(Sm2Standard.Verify(publicKey, message, signature, c.Id, c.Form), c.Form + " " + c.Id);
                Assert.IsFalse(Sm2Standard.Verify(publicKey, Encoding.ASCII.GetBytes("other"), signature, c.Id, c.Form));
                Assert.IsFalse(Sm2Standard.Verify(publicKey, message, signature, "someone else", c.Form));
            }
            CollectionAssert.AreNotEqual(Sm2Standard.UserHash(publicKey), Sm2Standard.UserHash(publicKey, "another id"));
            byte[] readPrivate;
            foreach (var kind in new[] { Sm2KeyFile.SpkiPem, Sm2KeyFile.SpkiDer, Sm2KeyFile.Text })
            {
                CollectionAssert.AreEqual(publicKey, Sm2Standard.KeyRead(Sm2Standard.KeyWrite(kind, publicKey), out readPrivate), kind.ToString());
                Assert.IsNull(readPrivate);
            }
            foreach (var kind in new[] { Sm2KeyFile.Pkcs8Pem, Sm2KeyFile.Pkcs8Der, Sm2KeyFile.Sec1Pem, Sm2KeyFile.Sec1Der, Sm2KeyFile.Text })
            {
                CollectionAssert.AreEqual(publicKey, Sm2Standard.KeyRead(Sm2Standard.KeyWrite(kind, privateKey), out readPrivate), kind.ToString());
                CollectionAssert.AreEqual(privateKey, readPrivate);
            }
        }

        [Test]
        public void FailuresAndTheirCodes()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            byte[] publicKey = Vemo.Base64Decode(pair.PublicKey), privateKey = Vemo.Base64Decode(pair.PrivateKey);
            byte[] raw = Sm2Standard.Encrypt(publicKey, new byte[] { 1 }, Sm2CiphertextForm.C1C3C2);
            byte[] offCurve = new byte[65];
            offCurve[0] = 4;
            byte[] unused;
            var cases = new[] {
                new { Call = (Action)(() => Sm2Standard.Decrypt(Vemo.Base64Decode(Vemo.Sm2GenerateKeyPair().PrivateKey), raw, Sm2CiphertextForm.C1C3C2)), Function = "vemo_sm2_decrypt_standard", Code = -2008 },
                new { Call = (Action)(() => Sm2Standard.Decrypt(privateKey, new byte[] { 0x30, 0x10 })), Function = "vemo_sm2_decrypt_standard", Code = -2004 },
                new { Call = (Action)(() => Sm2Standard.Encrypt(offCurve, new byte[] { 1 })), Function = "vemo_sm2_encrypt_standard", Code = -2002 },
                new { Call = (Action)(() => Sm2Standard.Sign(new byte[32], new byte[] { 1 }, publicKey)), Function = "vemo_sm2_sign_standard", Code = -2003 },
                new { Call = (Action)(() => Sm2Standard.KeyRead("not a key", out unused)), Function = "vemo_sm2_key_read", Code = -2013 },
            };
            foreach (var c in cases)
            {
                VemoException error = Assert.Throws<VemoException>(() => c.Call());
                Assert.AreEqual(c.Function, error.Function);
                Assert.AreEqual(c.Code, error.Code);
                Assert.AreEqual(Vemo.ResultText(c.Function, c.Code), error.Sentence);
            }
        }
    }

    [TestFixture]
    public class Streaming
    {
        [Test]
        public void DigestsAtEverySplit()
        {
            byte[] message = Enumerable.Range(0, 290).Select(i => (byte)(i * 7)).ToArray();
            foreach (bool sm3 in new[] { true, false })
            {
                byte[] whole = sm3 ? Vemo.Sm3(message) : Vemo.Md5(message);
                foreach (int split in Enumerable.Range(0, 70).Concat(new[] { message.Length - 1, message.Length }))
                {
                    using (DigestContext digest = sm3 ? (DigestContext)new Sm3() : new Md5())
                    {
                        digest.Update(message.Take(split).ToArray()).Update(new byte[0]).Update(message.Skip(split).ToArray());
                        CollectionAssert.AreEqual(whole, digest.Digest(), (sm3 ? "sm3 " : "md5 ") + split);
                        CollectionAssert.AreEqual(whole, digest.Digest());  // again, from the result kept
                        Assert.Throws<InvalidOperationException>(() => digest.Update(new byte[1]));
                    }
                }
            }
        }

        [Test]
        public void CiphersMatchTheOneShots()
        {
            byte[] sm4Key = Util.H("0123456789abcdeffedcba9876543210"), iv16 = Vemo.RandomBytes(16), iv8 = new byte[8];
            byte[] aesKey = Vemo.RandomBytes(32), desKey = Vemo.RandomBytes(8);
            // PKCS#7 and the chaining written out over the one-block SM4 function.
            Func<byte[], CipherMode, byte[]> sm4Model = (data, mode) => {
                int pad = 16 - data.Length % 16;
                byte[] padded = data.Concat(Enumerable.Repeat((byte)pad, pad)).ToArray();
                byte[] previous = iv16;
                var output = new List<byte>();
                for (int i = 0; i < padded.Length; i += 16)
                {
                    byte[] block = padded.Skip(i).Take(16).ToArray();
                    if (mode == CipherMode.Cbc)
                        block = block.Select((b, j) => (byte)(b ^ previous[j])).ToArray();
                    previous = Vemo.Sm4EncryptBlock(sm4Key, block);
                    output.AddRange(previous);
                }
                return output.ToArray();
            };
            var cases = new[] {
                new { Algorithm = CipherAlgorithm.Sm4, Key = sm4Key, Iv = iv16,
                      OneShot = sm4Model },
                new { Algorithm = CipherAlgorithm.Aes256, Key = aesKey, Iv = iv16,
                      OneShot = (Func<byte[], CipherMode, byte[]>)((d, m) => Vemo.AesEncrypt(aesKey, d, m, m == CipherMode.Cbc ? iv16 : null)) },
                new { Algorithm = CipherAlgorithm.Des, Key = desKey, Iv = iv8,
                      OneShot = (Func<byte[], CipherMode, byte[]>)((d, m) => Vemo.DesEncrypt(desKey, d, m, m == CipherMode.Cbc ? iv8 : null)) },
            };
            foreach (var c in cases)
                foreach (CipherMode mode in new[] { CipherMode.Ecb, CipherMode.Cbc })
                    foreach (int size in new[] { 0, 1, 15, 16, 17, 100 })
                    {
                        byte[] data = Vemo.RandomBytes(size);
                        byte[] expected = c.OneShot(data, mode);
                        byte[] iv = mode == CipherMode.Cbc ? c.Iv : null;
                        foreach (int split in new[] { 0, 1, size / 2, Math.Max(size - 1, 0), size }.Distinct())
                        {
                            string name = c.Algorithm + " " + mode + " " + size + " split " + split;
                            using (var encrypt = new Cipher(c.Algorithm, mode, true, c.Key, iv))
                            {
                                byte[] ciphertext = encrypt.Update(data.Take(split).ToArray())
                                                        .Concat(encrypt.Update(data.Skip(split).ToArray()))
                                                        .Concat(encrypt.Final()).ToArray();
                                CollectionAssert.AreEqual(expected, ciphertext, name);
                                using (var decrypt = new Cipher(c.Algorithm, mode, false, c.Key, iv))
                                {
                                    byte[] plain = decrypt.Update(ciphertext.Take(split).ToArray())
                                                       .Concat(decrypt.Update(ciphertext.Skip(split).ToArray()))
                                                       .Concat(decrypt.Final()).ToArray();
                                    CollectionAssert.AreEqual(data, plain, name);
                                }
                            }
                        }
                    }
        }

        [Test]
        public void CipherFailures()
        {
            foreach (int size in new[] { 0, 15 })
            {
                var decrypt = new Cipher(CipherAlgorithm.Aes256, CipherMode.Ecb, false, new byte[32]);
                decrypt.Update(new byte[size]);
                VemoException error = Assert.Throws<VemoException>(() => decrypt.Final());
                Assert.AreEqual("vemo_cipher_final", error.Function);
                Assert.AreEqual(-1, error.Code);
                Assert.Throws<ObjectDisposedException>(() => decrypt.Update(new byte[1]));  // finished
            }
            Assert.Throws<ArgumentException>(() => new Cipher((CipherAlgorithm)9, CipherMode.Ecb, true, new byte[16]));
            Assert.Throws<ArgumentException>(() => new Cipher(CipherAlgorithm.Sm4, CipherMode.Cbc, true, new byte[16]));
            Assert.Throws<ArgumentException>(() => new Cipher(CipherAlgorithm.Des, CipherMode.Cbc, true, new byte[8], new byte[16]));
        }
    }

    [TestFixture]
    public class RoundTrips
    {
        [Test]
        public void Sm2TextAndRawKeys()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            Assert.AreEqual(88, pair.PublicKey.Length);
            Assert.AreEqual(44, pair.PrivateKey.Length);
            byte[] rawPublic = Vemo.Base64Decode(pair.PublicKey), rawPrivate = Vemo.Base64Decode(pair.PrivateKey);
            foreach (int size in new[] { 1, 1100, 256 })
            {
                byte[] message = Vemo.RandomBytes(size);
                byte[] ciphertext = Vemo.Sm2Encrypt(pair.PublicKey, message);
                Assert.AreEqual(size + 97, ciphertext.Length);
                CollectionAssert.AreEqual(message, Vemo.Sm2Decrypt(pair.PrivateKey, ciphertext));
                CollectionAssert.AreEqual(message, Vemo.Sm2Decrypt(rawPrivate, Vemo.Sm2Encrypt(rawPublic, message)));
                byte[] signature = Vemo.Sm2Sign(message, pair.PublicKey, pair.PrivateKey);
                Assert.AreEqual(64, signature.Length);
                Assert.IsTrue(Vemo.Sm2Verify(message, rawPublic, signature));
                Assert.IsTrue(Vemo.Sm2Verify(message, pair.PublicKey, Vemo.Sm2Sign(message, rawPublic, rawPrivate)));
            }
        }

        [Test]
        public void SymmetricEveryLength()
        {
            byte[] aesKey = Vemo.RandomBytes(32), aesIv = Vemo.RandomBytes(16), desKey = Vemo.RandomBytes(8);
            foreach (CipherMode mode in new[] { CipherMode.Ecb, CipherMode.Cbc })
                foreach (int size in new[] { 0, 1, 7, 8, 15, 16, 17, 1000 })
                {
                    byte[] data = Vemo.RandomBytes(size);
                    byte[] iv = mode == CipherMode.Cbc ? aesIv : null;
                    CollectionAssert.AreEqual(data, Vemo.AesDecrypt(aesKey, Vemo.AesEncrypt(aesKey, data, mode, iv), mode, iv),
                                              "aes " + mode + " " + size);
                    byte[] desIv = mode == CipherMode.Cbc ? new byte[8] : null;
                    CollectionAssert.AreEqual(data, Vemo.DesDecrypt(desKey, Vemo.DesEncrypt(desKey, data, mode, desIv), mode, desIv),
                                              "des " + mode + " " + size);
                }
        }

        [Test]
        public void RsaAndBase64()
        {
            string privatePem, publicPem;
            Util.RsaKeys(out privatePem, out publicPem);
            byte[] data = Encoding.ASCII.GetBytes("signed data");
            byte[] signature = Vemo.RsaSign(privatePem, data);
            Assert.AreEqual(128, signature.Length);
            Assert.IsTrue(Vemo.RsaVerify(publicPem, signature, data));
            foreach (int size in new[] { 0, 1, 117 })
            {
                byte[] message = Vemo.RandomBytes(size);
                byte[] ciphertext = Vemo.RsaEncrypt(publicPem, message);
                Assert.AreEqual(128, ciphertext.Length);
                CollectionAssert.AreEqual(message, Vemo.RsaDecrypt(privatePem, ciphertext));
            }
            foreach (int size in new[] { 0, 1, 2, 3, 100, 4099 })
            {
                byte[] bytes = Vemo.RandomBytes(size);
                CollectionAssert.AreEqual(bytes, Vemo.Base64Decode(Vemo.Base64Encode(bytes)));
            }
        }
    }

    [TestFixture]
    public class Failures
    {
        public class Case
        {
            public string Name;
            public Action Call;
            public string Function;
            public int Code;

            public override string ToString()
            {
                return Name;
            }
        }

        public static IEnumerable<Case> Cases()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            string otherPrivate = Vemo.Sm2GenerateKeyPair().PrivateKey;
            byte[] ciphertext = Vemo.Sm2Encrypt(pair.PublicKey, Encoding.ASCII.GetBytes("secret"));
            byte[] damaged = (byte[])ciphertext.Clone();
            damaged[damaged.Length - 1] ^= 1;
            byte[] offCurve = new byte[65];
            offCurve[0] = 4;
            string rsaPrivate, rsaPublic;
            Util.RsaKeys(out rsaPrivate, out rsaPublic);
            const string garbage = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
            byte[] m = { 0x6d };
            return new[] {
                new Case { Name = "sm2 decrypt, wrong key", Call = () => Vemo.Sm2Decrypt(otherPrivate, ciphertext), Function = "vemo_sm2_decrypt", Code = -17 },
                new Case { Name = "sm2 decrypt, damaged", Call = () => Vemo.Sm2Decrypt(pair.PrivateKey, damaged), Function = "vemo_sm2_decrypt", Code = -17 },
                new Case { Name = "sm2 decrypt, too short", Call = () => Vemo.Sm2Decrypt(pair.PrivateKey, new byte[50]), Function = "vemo_sm2_decrypt", Code = 1 },
                new Case { Name = "sm2 encrypt, key off the curve", Call = () => Vemo.Sm2Encrypt(offCurve, m), Function = "vemo_sm2_encrypt", Code = -14 },
                new Case { Name = "sm2 encrypt, empty message", Call = () => Vemo.Sm2Encrypt(pair.PublicKey, new byte[0]), Function = "vemo_sm2_encrypt", Code = -4 },
                new Case { Name = "sm2 sign, empty message", Call = () => Vemo.Sm2Sign(new byte[0], pair.PublicKey, pair.PrivateKey), Function = "SM2_sign", Code = 100 },
                new Case { Name = "sm2 verify, key off the curve", Call = () => Vemo.Sm2Verify(m, offCurve, Enumerable.Range(0, 64).Select(i => (byte)i).ToArray()), Function = "SM2_verify", Code = -25 },
                new Case { Name = "aes decrypt, not whole blocks", Call = () => Vemo.AesDecrypt(new byte[32], new byte[15], CipherMode.Ecb), Function = "Aes_decrypt", Code = -1 },
                new Case { Name = "aes cbc decrypt, empty", Call = () => Vemo.AesDecrypt(new byte[32], new byte[0], CipherMode.Cbc, new byte[16]), Function = "Aes_decryptCBC", Code = -1 },
                new Case { Name = "des cbc decrypt, not whole blocks", Call = () => Vemo.DesDecrypt(new byte[8], new byte[9], CipherMode.Cbc, new byte[8]), Function = "Des_decryptCBC", Code = -1 },
                new Case { Name = "rsa sign, no key", Call = () => Vemo.RsaSign(garbage, m), Function = "vemo_rsa_sign", Code = -1 },
                new Case { Name = "rsa encrypt, no key", Call = () => Vemo.RsaEncrypt(garbage, m), Function = "vemo_rsa_encrypt", Code = -2 },
                new Case { Name = "rsa encrypt, too long", Call = () => Vemo.RsaEncrypt(rsaPublic, new byte[118]), Function = "vemo_rsa_encrypt", Code = -1 },
                new Case { Name = "rsa decrypt, empty key", Call = () => Vemo.RsaDecrypt("", new byte[128]), Function = "vemo_rsa_decrypt", Code = -3 },
                new Case { Name = "rsa decrypt, not one block", Call = () => Vemo.RsaDecrypt(rsaPrivate, new byte[127]), Function = "vemo_rsa_decrypt", Code = -1 },
                new Case { Name = "rsa keygen, no folder", Call = () => Vemo.RsaGenerateKeyPair(1024, "/nonexistent/a", "/nonexistent/b"), Function = "Gen_rsa_keypair", Code = -1 },
                new Case { Name = "container, no file", Call = () => new Container("/nonexistent/container.key"), Function = "vemo_container_open", Code = -1 },
            };
        }

        [TestCaseSource("Cases")]
        public void RaisesWithItsCode(Case c)
        {
            VemoException error = Assert.Throws<VemoException>(() => c.Call());
            Assert.AreEqual(c.Function, error.Function);
            Assert.AreEqual(c.Code, error.Code);
            string sentence = Vemo.ResultText(c.Function, c.Code);
            Assert.IsNotEmpty(sentence);
            Assert.AreEqual(sentence, error.Sentence);
            StringAssert.Contains(sentence, error.Message);
        }

        [Test]
        public void ArgumentsRefusedBeforeAnyCall()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            var cases = new Action[] {
                () => Vemo.Sm2Encrypt(new byte[64], new byte[1]),
                () => Vemo.Sm2Sign(new byte[1], pair.PublicKey, "QUJD"),
                () => Vemo.Sm4EncryptBlock(new byte[15], new byte[16]),
                () => Vemo.AesEncrypt(new byte[31], new byte[1], CipherMode.Ecb),
                () => Vemo.AesEncrypt(new byte[32], new byte[1], CipherMode.Cbc),  // CBC without an iv
                () => Vemo.AesEncrypt(new byte[32], new byte[1], CipherMode.Ecb, new byte[16]),
                () => Vemo.DesEncrypt(new byte[8], new byte[1], CipherMode.Cbc, Enumerable.Repeat((byte)1, 8).ToArray()),
                () => Vemo.RandomBytes(-1),
            };
            for (int i = 0; i < cases.Length; ++i)
                Assert.Throws(Is.InstanceOf<ArgumentException>(), () => cases[i](), "case " + i);
        }
    }

    [TestFixture]
    public class BadSignatures
    {
        [Test]
        public void Sm2AndRsaGiveFalse()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            byte[] message = Encoding.ASCII.GetBytes("message");
            byte[] signature = Vemo.Sm2Sign(message, pair.PublicKey, pair.PrivateKey);
            byte[] flipped = (byte[])signature.Clone();
            flipped[0] ^= 1;
            byte[] rZero = (byte[])signature.Clone();
            Array.Clear(rZero, 0, 32);
            Sm2KeyPair other = Vemo.Sm2GenerateKeyPair();
            Assert.IsFalse(Vemo.Sm2Verify(Encoding.ASCII.GetBytes("massage"), pair.PublicKey, signature), "altered message");
            Assert.IsFalse(Vemo.Sm2Verify(message, pair.PublicKey, flipped), "altered signature");
            Assert.IsFalse(Vemo.Sm2Verify(message, pair.PublicKey, rZero), "r = 0");
            Assert.IsFalse(Vemo.Sm2Verify(message, pair.PublicKey, Util.Prefix(signature, 63)), "short");
            Assert.IsFalse(Vemo.Sm2Verify(message, pair.PublicKey, Vemo.Sm2Sign(message, other.PublicKey, other.PrivateKey)), "other key");
            string rsaPrivate, rsaPublic;
            Util.RsaKeys(out rsaPrivate, out rsaPublic);
            byte[] rsaSignature = Vemo.RsaSign(rsaPrivate, message);
            Assert.IsFalse(Vemo.RsaVerify(rsaPublic, rsaSignature, Encoding.ASCII.GetBytes("massage")));
            rsaSignature[5] ^= 1;
            Assert.IsFalse(Vemo.RsaVerify(rsaPublic, rsaSignature, message));
        }
    }

    [TestFixture]
    public class ContainerFromTheTool
    {
        [Test]
        public void OpenAndUse()
        {
            string publicFile = File.ReadAllText(Util.Fixture("rsa_public.pem"));
            string privateFile = File.ReadAllText(Util.Fixture("rsa_private.pem"));
            Container container;
            using (container = new Container(Util.Fixture("container.key")))
            {
                Assert.AreEqual(publicFile, container.PublicPem);
                Assert.AreEqual(privateFile, container.PrivatePem);
                byte[] info = container.Info;
                Assert.AreEqual(390, info.Length);
                Assert.AreEqual(publicFile.Length, BitConverter.ToInt32(info, 126));
                Assert.AreEqual(privateFile.Length, BitConverter.ToInt32(info, 130));
                byte[] data = Encoding.ASCII.GetBytes("data");
                Assert.IsTrue(Vemo.RsaVerify(publicFile, Vemo.RsaSign(container.PrivatePem, data), data));
                CollectionAssert.AreEqual(data, Vemo.RsaDecrypt(container.PrivatePem, Vemo.RsaEncrypt(container.PublicPem, data)));
            }
            Assert.Throws<ObjectDisposedException>(() => { string unused = container.PublicPem; });
            container.Dispose();  // a second call does nothing
        }
    }

    [TestFixture]
    public class Threads
    {
        [Test]
        public void ConcurrentCalls()
        {
            Sm2KeyPair pair = Vemo.Sm2GenerateKeyPair();
            byte[] key = Vemo.RandomBytes(32), iv = Vemo.RandomBytes(16);
            string expectedPem = File.ReadAllText(Util.Fixture("rsa_public.pem"));
            const int threadCount = 8, rounds = 20;
            Func<int, int, byte[]> messageOf = (t, r) => Encoding.ASCII.GetBytes("thread " + t + " round " + r);
            // The digests each thread must see, computed before any thread runs.
            var digests = new Dictionary<string, string>();
            for (int t = 0; t < threadCount; ++t)
                for (int r = 0; r < rounds; ++r)
                    digests[Util.Hex(messageOf(t, r))] = Util.Hex(Vemo.Sm3(messageOf(t, r)));
            var failures = new List<string>();
            using (var container = new Container(Util.Fixture("container.key")))
            {
                var threads = Enumerable.Range(0, threadCount).Select(t => new Thread(() => {
                    try
                    {
                        for (int r = 0; r < rounds; ++r)
                        {
                            byte[] message = messageOf(t, r);
                            string what = null;
                            if (Util.Hex(Vemo.Sm3(message)) != digests[Util.Hex(message)]) what = "sm3";
                            else if (!Vemo.Sm2Decrypt(pair.PrivateKey, Vemo.Sm2Encrypt(pair.PublicKey, message)).SequenceEqual(message)) what = "sm2";
                            else if (!Vemo.Sm2Verify(message, pair.PublicKey, Vemo.Sm2Sign(message, pair.PublicKey, pair.PrivateKey))) what = "sm2 signature";
                            else if (!Vemo.AesDecrypt(key, Vemo.AesEncrypt(key, message, CipherMode.Cbc, iv), CipherMode.Cbc, iv).SequenceEqual(message)) what = "aes";
                            else if (container.PublicPem != expectedPem) what = "container";
                            if (what != null)
                                lock (failures) failures.Add("thread " + t + ": " + what);
                        }
                    }
                    catch (Exception error)
                    {
                        lock (failures) failures.Add("thread " + t + ": " + error);
                    }
                })).ToList();
                threads.ForEach(thread => thread.Start());
                threads.ForEach(thread => thread.Join());
            }
            CollectionAssert.IsEmpty(failures);
        }
    }

    [TestFixture]
    public class MadeByAnotherBinding
    {
        [Test]
        public void AcceptsWhatPythonMade()
        {
            string folder = Util.Folder("VEMO_BINDING_CROSS");
            Func<string, byte[]> read = name => File.ReadAllBytes(Path.Combine(folder, name));
            byte[] message = read("message.bin");
            string publicKey = Encoding.ASCII.GetString(read("sm2_public.txt"));
            string privateKey = Encoding.ASCII.GetString(read("sm2_private.txt"));
            Assert.IsTrue(Vemo.Sm2Verify(message, publicKey, read("sm2_signature.bin")));
            CollectionAssert.AreEqual(message, Vemo.Sm2Decrypt(privateKey, read("sm2_ciphertext.bin")));
            Assert.IsTrue(Vemo.RsaVerify(File.ReadAllText(Util.Fixture("rsa_public.pem")), read("rsa_signature.bin"), message));
            Assert.IsTrue(Sm2Standard.Verify(Vemo.Base64Decode(publicKey), message, read("sm2_standard_signature.der")));
            CollectionAssert.AreEqual(message, Sm2Standard.Decrypt(Vemo.Base64Decode(privateKey), read("sm2_standard_ciphertext.der")));
        }
    }
}
