// vemo_encrypt from C#: SM2, SM3, SM4, RSA, AES-256, DES, MD5, random bytes,
// Base64 and key containers over the library's C interface. byte[] in and
// out; key texts (SM2 Base64 keys, RSA PEM) and Base64 as string. Every
// failure the library reports throws VemoException with the C function's
// name, its code and the library's sentence; a signature that does not verify
// gives false. Arguments the library cannot take at all (a key of the wrong
// size, CBC without an IV) throw ArgumentException before any call.
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace VemoEncrypt
{
    /// <summary>A failure reported by the library.</summary>
    public sealed class VemoException : Exception
    {
        /// <summary>The C function that failed.</summary>
        public string Function { get; private set; }
        /// <summary>Its result code.</summary>
        public int Code { get; private set; }
        /// <summary>The library's sentence for that code.</summary>
        public string Sentence { get; private set; }

        internal VemoException(string function, int code, string sentence)
            : base(function + ": " + sentence + " (code " + code + ")")
        {
            Function = function;
            Code = code;
            Sentence = sentence;
        }
    }

    /// <summary>Block cipher modes of AES-256 and DES (PKCS#7 padding always on).</summary>
    public enum CipherMode
    {
        /// <summary>Electronic codebook: each block on its own.</summary>
        Ecb,
        /// <summary>Cipher block chaining, with an IV.</summary>
        Cbc,
    }

    /// <summary>An SM2 key pair as its Base64 key texts (88 and 44 characters).</summary>
    public sealed class Sm2KeyPair
    {
        /// <summary>The public key's text (88 characters).</summary>
        public string PublicKey { get; private set; }
        /// <summary>The private key's text (44 characters).</summary>
        public string PrivateKey { get; private set; }

        internal Sm2KeyPair(string publicKey, string privateKey)
        {
            PublicKey = publicKey;
            PrivateKey = privateKey;
        }
    }

    /// <summary>The library's functions.</summary>
    public static class Vemo
    {
        /// <summary>The C interface's "room too small" code; the binding sizes its
        /// buffers itself, so callers never see it.</summary>
        public const int RoomTooSmall = -1000;

        // SM2_verify's codes for a signature that does not verify (r or s out
        // of range, r + s = 0, the sum point at infinity, a mismatch); its other
        // codes are failures.
        static readonly int[] Sm2NotVerified = { -20, -21, -23, -28, -30 };

        /// <summary>Loads the library from a path (otherwise VEMO_ENCRYPT_LIBRARY,
        /// then the installed name, on first use).</summary>
        public static void Load(string path)
        {
            Native.Load(path);
        }

        /// <summary>The version text of the loaded library.</summary>
        public static string LibraryVersion
        {
            get { return Marshal.PtrToStringAnsi(Native.Library.vemo_version()); }
        }

        /// <summary>The library's sentence for a code of the named C function.</summary>
        public static string ResultText(string function, int code)
        {
            IntPtr text = Native.Library.vemo_result_text(Encoding.ASCII.GetBytes(function + "\0"), code);
            return text == IntPtr.Zero ? "result code " + code : Marshal.PtrToStringAnsi(text);
        }

        internal static void Check(string function, int code)
        {
            if (code != 0)
                throw new VemoException(function, code, ResultText(function, code));
        }

        static byte[] NotNull(byte[] value, string name)
        {
            if (value == null)
                throw new ArgumentNullException(name);
            // A pointer for empty input too: some functions refuse a null one.
            return value.Length == 0 ? new byte[1] : value;
        }

        static UIntPtr Size(long value)
        {
            return new UIntPtr((ulong)value);
        }

        internal delegate int SizedCall(byte[] buffer, UIntPtr room, ref UIntPtr length);

        // Runs a function of the (buffer, room, &length) convention with room
        // bytes, and once more with the size the library asks for when that was
        // too little. A secret result's buffer is wiped once copied.
        internal static byte[] Sized(string function, SizedCall call, long room, bool secret = false)
        {
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                byte[] buffer = new byte[Math.Max(room, 1)];
                UIntPtr length = UIntPtr.Zero;
                int code = call(buffer, Size(room), ref length);
                if (code == RoomTooSmall && (long)length.ToUInt64() > room)
                {
                    room = (long)length.ToUInt64();
                    continue;
                }
                try
                {
                    Check(function, code);
                    byte[] result = new byte[(long)length.ToUInt64()];
                    Array.Copy(buffer, result, result.Length);
                    return result;
                }
                finally
                {
                    if (secret)
                        Array.Clear(buffer, 0, buffer.Length);
                }
            }
            throw new VemoException(function, RoomTooSmall, ResultText(function, RoomTooSmall));
        }

        static string Ascii(byte[] bytes)
        {
            return Encoding.ASCII.GetString(bytes);
        }

        static byte[] Text(string value, string name)
        {
            if (value == null)
                throw new ArgumentNullException(name);
            return Encoding.UTF8.GetBytes(value);
        }

        static byte[] Fixed(byte[] raw, int size, string name)
        {
            if (raw == null)
                throw new ArgumentNullException(name);
            if (raw.Length != size)
                throw new ArgumentException(name + " must be " + size + " bytes (or their Base64 text), not " + raw.Length,
                                            name);
            return raw;
        }

        static byte[] KeyText(string text, int size, string name)
        {
            if (text == null)
                throw new ArgumentNullException(name);
            return Fixed(Base64Decode(text), size, name);
        }

        // ---- Base64 ---------------------------------------------------------

        /// <summary>Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).</summary>
        public static string Base64Encode(byte[] data)
        {
            byte[] input = NotNull(data, "data");
            long count = data.Length;
            Native.Sized f = Native.Library.vemo_base64_encode;
            return Ascii(Sized("vemo_base64_encode", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(input, Size(count), b, r, ref n);
            }, 4 * ((count + 2) / 3) + 1));
        }

        /// <summary>Decodes Base64 as leniently as the library: up to the first "=",
        /// the first character outside the alphabet, or the end.</summary>
        public static byte[] Base64Decode(string text)
        {
            byte[] raw = Text(text, "text");
            long count = raw.Length;
            byte[] input = NotNull(raw, "text");
            Native.Sized f = Native.Library.vemo_base64_decode;
            return Sized("vemo_base64_decode", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(input, Size(count), b, r, ref n);
            }, 3 * (count / 4) + 3);
        }

        // ---- SM2 ------------------------------------------------------------

        /// <summary>A new SM2 key pair as its key texts.</summary>
        public static Sm2KeyPair Sm2GenerateKeyPair()
        {
            byte[] publicText = new byte[89], privateText = new byte[45];
            try
            {
                Check("vemo_sm2_gen_keypair", Native.Library.vemo_sm2_gen_keypair(
                    publicText, Size(publicText.Length), privateText, Size(privateText.Length)));
                return new Sm2KeyPair(Ascii(publicText).TrimEnd('\0'), Ascii(privateText).TrimEnd('\0'));
            }
            finally
            {
                Array.Clear(privateText, 0, privateText.Length);
            }
        }

        /// <summary>SM2 encryption to C1 || C2 || C3 (97 bytes longer than the
        /// message) under the 65-byte public key.</summary>
        public static byte[] Sm2Encrypt(byte[] publicKey, byte[] message)
        {
            byte[] key = Fixed(publicKey, 65, "publicKey");
            byte[] input = NotNull(message, "message");
            long count = message.Length;
            Native.KeyedSized f = Native.Library.vemo_sm2_encrypt;
            return Sized("vemo_sm2_encrypt", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(key, input, Size(count), b, r, ref n);
            }, count + 97);
        }

        /// <summary>SM2 encryption under the public key's Base64 text.</summary>
        public static byte[] Sm2Encrypt(string publicKey, byte[] message)
        {
            return Sm2Encrypt(KeyText(publicKey, 65, "publicKey"), message);
        }

        /// <summary>SM2 decryption of C1 || C2 || C3 with the 32-byte private key.</summary>
        public static byte[] Sm2Decrypt(byte[] privateKey, byte[] ciphertext)
        {
            byte[] key = Fixed(privateKey, 32, "privateKey");
            byte[] input = NotNull(ciphertext, "ciphertext");
            long count = ciphertext.Length;
            Native.KeyedSized f = Native.Library.vemo_sm2_decrypt;
            return Sized("vemo_sm2_decrypt", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(key, input, Size(count), b, r, ref n);
            }, Math.Max(count - 97, 0), true);
        }

        /// <summary>SM2 decryption with the private key's Base64 text.</summary>
        public static byte[] Sm2Decrypt(string privateKey, byte[] ciphertext)
        {
            return Sm2Decrypt(KeyText(privateKey, 32, "privateKey"), ciphertext);
        }

        /// <summary>The 64-byte SM2 signature r || s of a message (the signer's
        /// public key enters the digest).</summary>
        public static byte[] Sm2Sign(byte[] message, byte[] publicKey, byte[] privateKey)
        {
            byte[] input = NotNull(message, "message");
            byte[] signature = new byte[64];
            Check("SM2_sign", Native.Library.SM2_sign(input, message.Length, Fixed(publicKey, 65, "publicKey"),
                                                      Fixed(privateKey, 32, "privateKey"), signature));
            return signature;
        }

        /// <summary>The SM2 signature, with the keys as their Base64 texts.</summary>
        public static byte[] Sm2Sign(byte[] message, string publicKey, string privateKey)
        {
            return Sm2Sign(message, KeyText(publicKey, 65, "publicKey"), KeyText(privateKey, 32, "privateKey"));
        }

        /// <summary>True when signature is a valid SM2 signature of message; false
        /// when it is not (one of other than 64 bytes included).</summary>
        public static bool Sm2Verify(byte[] message, byte[] publicKey, byte[] signature)
        {
            byte[] input = NotNull(message, "message");
            byte[] key = Fixed(publicKey, 65, "publicKey");
            if (signature == null)
                throw new ArgumentNullException("signature");
            if (signature.Length != 64)
                return false;
            int code = Native.Library.SM2_verify(input, message.Length, key, signature);
            if (Array.IndexOf(Sm2NotVerified, code) >= 0)
                return false;
            Check("SM2_verify", code);
            return true;
        }

        /// <summary>SM2 verification with the public key's Base64 text.</summary>
        public static bool Sm2Verify(byte[] message, string publicKey, byte[] signature)
        {
            return Sm2Verify(message, KeyText(publicKey, 65, "publicKey"), signature);
        }

        // ---- SM3, SM4, MD5, random bytes -------------------------------------

        /// <summary>The 32-byte SM3 digest (of any size, the empty message included).</summary>
        public static byte[] Sm3(byte[] data)
        {
            using (var digest = new Sm3())
                return digest.Update(data).Digest();
        }

        static byte[] Sm4(string function, Native.Sm4Block f, byte[] key, byte[] block)
        {
            if (key == null || block == null || key.Length != 16 || block.Length != 16)
                throw new ArgumentException("SM4 takes a 16-byte key and a 16-byte block");
            byte[] output = new byte[16];
            Check(function, f(key, block, output));
            return output;
        }

        /// <summary>One 16-byte block encrypted with SM4 under a 16-byte key.</summary>
        public static byte[] Sm4EncryptBlock(byte[] key, byte[] block)
        {
            return Sm4("SM4_encrypt", Native.Library.SM4_encrypt, key, block);
        }

        /// <summary>One 16-byte block decrypted with SM4 under a 16-byte key.</summary>
        public static byte[] Sm4DecryptBlock(byte[] key, byte[] block)
        {
            return Sm4("SM4_decrypt", Native.Library.SM4_decrypt, key, block);
        }

        /// <summary>The 16-byte MD5 digest.</summary>
        public static byte[] Md5(byte[] data)
        {
            using (var digest = new Md5())
                return digest.Update(data).Digest();
        }

        /// <summary>count bytes from the library's random generator.</summary>
        public static byte[] RandomBytes(int count)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("count");
            byte[] output = new byte[Math.Max(count, 1)];
            Check("Gen_rand_key", Native.Library.Gen_rand_key(output, count));
            if (count == 0)
                return new byte[0];
            return output;
        }

        // ---- AES-256 and DES -------------------------------------------------

        static byte[] Symmetric(bool aes, bool encrypt, byte[] key, byte[] data, CipherMode mode, byte[] iv)
        {
            int block = aes ? 16 : 8, keySize = aes ? 32 : 8;
            if (key == null || key.Length != keySize)
                throw new ArgumentException("the key must be " + keySize + " bytes", "key");
            byte[] input = NotNull(data, "data");
            if (mode == CipherMode.Cbc)
            {
                // No silent all-zero IV: CBC needs one given (new byte[16] asks
                // for the zero IV explicitly).
                if (iv == null || iv.Length != block)
                    throw new ArgumentException("CBC mode needs a " + block + "-byte iv", "iv");
                if (!aes && Array.Exists(iv, b => b != 0))
                    throw new ArgumentException("the DES CBC one-shot functions use the all-zero IV only: give new byte[8], or use Cipher",
                                                "iv");
            }
            else if (iv != null)
            {
                throw new ArgumentException("ECB mode takes no iv", "iv");
            }
            if (data.Length > int.MaxValue - 2 * block)
                throw new ArgumentException("data is longer than the library takes", "data");
            string function = (aes ? "Aes_" : "Des_") + (encrypt ? "encrypt" : "decrypt") +
                              (mode == CipherMode.Cbc ? "CBC" : "");
            Native.Functions lib = Native.Library;
            byte[] output = new byte[data.Length + block];
            int length = 0;
            try
            {
                int code;
                if (aes && mode == CipherMode.Cbc)
                    code = (encrypt ? lib.Aes_encryptCBC : lib.Aes_decryptCBC)(input, data.Length, key, iv, output,
                                                                               ref length);
                else if (aes)
                    code = (encrypt ? lib.Aes_encrypt : lib.Aes_decrypt)(key, input, data.Length, output, ref length);
                else if (mode == CipherMode.Cbc)
                    code = (encrypt ? lib.Des_encryptCBC : lib.Des_decryptCBC)(key, input, data.Length, output,
                                                                               ref length);
                else
                    code = (encrypt ? lib.Des_encrypt : lib.Des_decrypt)(key, input, data.Length, output, ref length);
                Check(function, code);
                byte[] result = new byte[length];
                Array.Copy(output, result, length);
                return result;
            }
            finally
            {
                if (!encrypt)
                    Array.Clear(output, 0, output.Length);
            }
        }

        /// <summary>AES-256 encryption with PKCS#7 padding (CBC needs a 16-byte iv).</summary>
        public static byte[] AesEncrypt(byte[] key, byte[] data, CipherMode mode = CipherMode.Cbc, byte[] iv = null)
        {
            return Symmetric(true, true, key, data, mode, iv);
        }

        /// <summary>AES-256 decryption with PKCS#7 padding.</summary>
        public static byte[] AesDecrypt(byte[] key, byte[] data, CipherMode mode = CipherMode.Cbc, byte[] iv = null)
        {
            return Symmetric(true, false, key, data, mode, iv);
        }

        /// <summary>Single-DES encryption with PKCS#7 padding (CBC: the library's
        /// all-zero IV, given as new byte[8]).</summary>
        public static byte[] DesEncrypt(byte[] key, byte[] data, CipherMode mode = CipherMode.Cbc, byte[] iv = null)
        {
            return Symmetric(false, true, key, data, mode, iv);
        }

        /// <summary>Single-DES decryption with PKCS#7 padding.</summary>
        public static byte[] DesDecrypt(byte[] key, byte[] data, CipherMode mode = CipherMode.Cbc, byte[] iv = null)
        {
            return Symmetric(false, false, key, data, mode, iv);
        }

        // ---- RSA ------------------------------------------------------------

        static byte[] Path(string path, string name)
        {
            if (path == null)
                throw new ArgumentNullException(name);
            return Encoding.UTF8.GetBytes(path + "\0");
        }

        /// <summary>A new RSA key pair (exponent 65537; bits &lt;= 0 selects 2048)
        /// written as PKCS#1 PEM files.</summary>
        public static void RsaGenerateKeyPair(int bits, string privatePath, string publicPath)
        {
            Check("Gen_rsa_keypair", Native.Library.Gen_rsa_keypair(bits, Path(privatePath, "privatePath"),
                                                                    Path(publicPath, "publicPath")));
        }

        static byte[] Rsa(string function, Native.RsaSized f, string pem, byte[] data, long room, bool secret)
        {
            byte[] key = Text(pem, "pem");
            long keyLength = key.Length;
            byte[] keyArg = NotNull(key, "pem");
            byte[] input = NotNull(data, "data");
            long count = data.Length;
            return Sized(function, delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(keyArg, Size(keyLength), input, Size(count), b, r, ref n);
            }, room, secret);
        }

        /// <summary>The RSASSA-PKCS1-v1_5 signature with SHA-256 of data.</summary>
        public static byte[] RsaSign(string privatePem, byte[] data)
        {
            return Rsa("vemo_rsa_sign", Native.Library.vemo_rsa_sign, privatePem, data, 512, false);
        }

        /// <summary>True when signature is a valid RSASSA-PKCS1-v1_5 SHA-256
        /// signature of data. The library answers a key text that holds no public
        /// key as it answers a mismatch, so that too gives false.</summary>
        public static bool RsaVerify(string publicPem, byte[] signature, byte[] data)
        {
            byte[] key = Text(publicPem, "publicPem");
            byte[] sig = NotNull(signature, "signature");
            byte[] input = NotNull(data, "data");
            return Native.Library.vemo_rsa_verify(NotNull(key, "publicPem"), Size(key.Length), sig,
                                                  Size(signature.Length), input, Size(data.Length)) == 0;
        }

        /// <summary>RSAES-PKCS1-v1_5 encryption of at most the key size less 11 bytes.</summary>
        public static byte[] RsaEncrypt(string publicPem, byte[] data)
        {
            return Rsa("vemo_rsa_encrypt", Native.Library.vemo_rsa_encrypt, publicPem, data, 512, false);
        }

        /// <summary>RSAES-PKCS1-v1_5 decryption of one block of the key's size.</summary>
        public static byte[] RsaDecrypt(string privatePem, byte[] ciphertext)
        {
            long room = ciphertext == null ? 1 : Math.Max(ciphertext.Length, 1);
            return Rsa("vemo_rsa_decrypt", Native.Library.vemo_rsa_decrypt, privatePem, ciphertext, room, true);
        }
    }

    /// <summary>The library's container handle, closed by vemo_container_close.</summary>
    internal sealed class ContainerHandle : SafeHandle
    {
        internal ContainerHandle() : base(IntPtr.Zero, true)
        {
        }

        internal void Set(IntPtr value)
        {
            SetHandle(value);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.Library.vemo_container_close(handle);
            return true;
        }
    }

    /// <summary>A key container opened from a file (null: private.key in the
    /// current folder): its 390-byte information block and its RSA keys as PEM
    /// text. Its members may be called from several threads.</summary>
    public sealed class Container : IDisposable
    {
        readonly ContainerHandle handle = new ContainerHandle();
        readonly object gate = new object();

        /// <summary>Opens and checks the container; throws VemoException when it
        /// cannot be read, decrypted or verified.</summary>
        public Container(string path)
        {
            byte[] name = path == null ? null : Encoding.UTF8.GetBytes(path + "\0");
            IntPtr opened;
            int code = Native.Library.vemo_container_open(name, out opened);
            Vemo.Check("vemo_container_open", code);
            handle.Set(opened);
        }

        T Use<T>(Func<IntPtr, T> action)
        {
            lock (gate)
            {
                if (handle.IsClosed)
                    throw new ObjectDisposedException("Container");
                bool added = false;
                try
                {
                    handle.DangerousAddRef(ref added);
                    return action(handle.DangerousGetHandle());
                }
                finally
                {
                    if (added)
                        handle.DangerousRelease();
                }
            }
        }

        /// <summary>The 390-byte information block (lengths in the host's byte order).</summary>
        public byte[] Info
        {
            get
            {
                return Use(h => {
                    byte[] info = new byte[390];
                    Vemo.Check("vemo_container_info", Native.Library.vemo_container_info(h, info));
                    return info;
                });
            }
        }

        string Pem(string function, Native.ContainerText f, bool secret)
        {
            return Use(h => Encoding.ASCII.GetString(Vemo.Sized(function, delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(h, b, r, ref n);
            }, 4096, secret)));
        }

        /// <summary>The public key's PEM text.</summary>
        public string PublicPem
        {
            get { return Pem("vemo_container_public_pem", Native.Library.vemo_container_public_pem, false); }
        }

        /// <summary>The private key's PEM text ("" when the container has none).</summary>
        public string PrivatePem
        {
            get { return Pem("vemo_container_private_pem", Native.Library.vemo_container_private_pem, true); }
        }

        /// <summary>Releases the container; a second call does nothing.</summary>
        public void Dispose()
        {
            lock (gate)
                handle.Dispose();
        }
    }

    /// <summary>A handle of the library's (digest or cipher context), released by
    /// its free function.</summary>
    internal sealed class ContextHandle : SafeHandle
    {
        readonly Native.ContextFree free;

        internal ContextHandle(IntPtr value, Native.ContextFree free) : base(IntPtr.Zero, true)
        {
            this.free = free;
            SetHandle(value);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            free(handle);
            return true;
        }

        // Runs an action on the handle, kept alive for the call.
        internal T Use<T>(Func<IntPtr, T> action)
        {
            if (IsClosed)
                throw new ObjectDisposedException("context", "the context is finished");
            bool added = false;
            try
            {
                DangerousAddRef(ref added);
                return action(DangerousGetHandle());
            }
            finally
            {
                if (added)
                    DangerousRelease();
            }
        }
    }

    /// <summary>A digest over data given in pieces.</summary>
    public abstract class DigestContext : IDisposable
    {
        readonly string prefix;
        readonly int size;
        readonly Native.DigestUpdate update;
        readonly Native.ContextFinal final;
        readonly ContextHandle context;
        readonly object gate = new object();
        byte[] result;

        internal DigestContext(string prefix, int size, Native.ContextNew create, Native.DigestUpdate update,
                        Native.ContextFinal final, Native.ContextFree free)
        {
            this.prefix = prefix;
            this.size = size;
            this.update = update;
            this.final = final;
            IntPtr created = create();
            if (created == IntPtr.Zero)
                throw new OutOfMemoryException(prefix + "new returned no context");
            context = new ContextHandle(created, free);
        }

        /// <summary>Adds data (any size, empty included); returns the object itself.</summary>
        public DigestContext Update(byte[] data)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            byte[] input = data.Length == 0 ? new byte[1] : data;
            lock (gate)
            {
                if (result != null)
                    throw new InvalidOperationException("the digest is already final");
                Vemo.Check(prefix + "update", context.Use(h => update(h, input, new UIntPtr((ulong)data.Length))));
            }
            return this;
        }

        /// <summary>The digest of everything added (further calls give it again).</summary>
        public byte[] Digest()
        {
            lock (gate)
            {
                if (result == null)
                {
                    byte[] output = new byte[size];
                    UIntPtr length = UIntPtr.Zero;
                    Vemo.Check(prefix + "final", context.Use(h => final(h, output, new UIntPtr((ulong)size), ref length)));
                    result = output;
                    context.Dispose();
                }
                return (byte[])result.Clone();
            }
        }

        /// <summary>Releases the context.</summary>
        public void Dispose()
        {
            context.Dispose();
        }
    }

    /// <summary>SM3 over data given in pieces; the empty message is a message.</summary>
    public sealed class Sm3 : DigestContext
    {
        /// <summary>A new SM3 context.</summary>
        public Sm3()
            : base("vemo_sm3_", 32, Native.Library.vemo_sm3_new, Native.Library.vemo_sm3_update,
                   Native.Library.vemo_sm3_final, Native.Library.vemo_sm3_free)
        {
        }
    }

    /// <summary>MD5 over data given in pieces.</summary>
    public sealed class Md5 : DigestContext
    {
        /// <summary>A new MD5 context.</summary>
        public Md5()
            : base("vemo_md5_", 16, Native.Library.vemo_md5_new, Native.Library.vemo_md5_update,
                   Native.Library.vemo_md5_final, Native.Library.vemo_md5_free)
        {
        }
    }

    /// <summary>Block ciphers of <see cref="Cipher"/>.</summary>
    public enum CipherAlgorithm
    {
        /// <summary>SM4: 16-byte key and blocks.</summary>
        Sm4 = 1,
        /// <summary>AES-256: 32-byte key, 16-byte blocks.</summary>
        Aes256 = 2,
        /// <summary>Single DES: 8-byte key and blocks.</summary>
        Des = 3,
    }

    /// <summary>SM4, AES-256 or DES in ECB or CBC mode with PKCS#7 padding over
    /// data given in pieces: Update returns the bytes ready so far, Final the
    /// rest (and checks the padding when decrypting). The bytes are those of the
    /// one-shot functions for the whole data.</summary>
    public sealed class Cipher : IDisposable
    {
        readonly ContextHandle context;
        readonly object gate = new object();
        readonly bool secret;

        /// <summary>The block size in bytes.</summary>
        public int BlockSize { get; private set; }

        /// <summary>A new context; CBC needs an IV of one block, ECB none.</summary>
        public Cipher(CipherAlgorithm algorithm, CipherMode mode, bool encrypt, byte[] key, byte[] iv = null)
        {
            int keySize = algorithm == CipherAlgorithm.Aes256 ? 32 : algorithm == CipherAlgorithm.Sm4 ? 16 : 8;
            BlockSize = algorithm == CipherAlgorithm.Des ? 8 : 16;
            if (!Enum.IsDefined(typeof(CipherAlgorithm), algorithm))
                throw new ArgumentException("unknown algorithm", "algorithm");
            if (key == null || key.Length != keySize)
                throw new ArgumentException("the key must be " + keySize + " bytes", "key");
            if (mode == CipherMode.Cbc && (iv == null || iv.Length != BlockSize))
                throw new ArgumentException("CBC mode needs a " + BlockSize + "-byte iv", "iv");
            if (mode == CipherMode.Ecb && iv != null)
                throw new ArgumentException("ECB mode takes no iv", "iv");
            secret = !encrypt;
            // The C interface's values: VEMO_ECB 1, VEMO_CBC 2; VEMO_ENCRYPT 1, VEMO_DECRYPT 0.
            IntPtr created = Native.Library.vemo_cipher_new((int)algorithm, mode == CipherMode.Cbc ? 2 : 1, encrypt ? 1 : 0,
                                                            key, iv);
            if (created == IntPtr.Zero)
                throw new VemoException("vemo_cipher_new", -1,
                                        "no context: no memory, or a cipher this OpenSSL cannot provide (single DES " +
                                            "needs OpenSSL's legacy provider)");
            context = new ContextHandle(created, Native.Library.vemo_cipher_free);
        }

        /// <summary>Takes data (any size) and returns every whole block ready.</summary>
        public byte[] Update(byte[] data)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            byte[] input = data.Length == 0 ? new byte[1] : data;
            Native.CipherUpdate f = Native.Library.vemo_cipher_update;
            lock (gate)
                return context.Use(h => Vemo.Sized("vemo_cipher_update", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                    return f(h, input, new UIntPtr((ulong)data.Length), b, r, ref n);
                }, data.Length + BlockSize, secret));
        }

        /// <summary>The last block (encryption: with its padding; decryption: the
        /// padding checked and removed). The context is released afterwards.</summary>
        public byte[] Final()
        {
            Native.ContextFinal f = Native.Library.vemo_cipher_final;
            lock (gate)
            {
                try
                {
                    return context.Use(h => Vemo.Sized("vemo_cipher_final", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                        return f(h, b, r, ref n);
                    }, BlockSize, secret));
                }
                finally
                {
                    context.Dispose();
                }
            }
        }

        /// <summary>Releases the context.</summary>
        public void Dispose()
        {
            context.Dispose();
        }
    }

    /// <summary>Forms of SM2 ciphertexts in the standard's SM2 (the C interface's values).</summary>
    public enum Sm2CiphertextForm
    {
        /// <summary>DER SEQUENCE { x, y, hash, ciphertext }, what OpenSSL writes.</summary>
        Der = 1,
        /// <summary>C1 || C3 || C2, the 2016 standard's order.</summary>
        C1C3C2 = 2,
        /// <summary>C1 || C2 || C3, the 2010 order.</summary>
        C1C2C3 = 3,
    }

    /// <summary>Forms of SM2 signatures in the standard's SM2.</summary>
    public enum Sm2SignatureForm
    {
        /// <summary>r || s, 64 bytes.</summary>
        Raw = 1,
        /// <summary>DER SEQUENCE { r, s }.</summary>
        Der = 2,
    }

    /// <summary>Key files of <see cref="Sm2Standard.KeyWrite"/>.</summary>
    public enum Sm2KeyFile
    {
        /// <summary>SubjectPublicKeyInfo, DER.</summary>
        SpkiDer = 1,
        /// <summary>SubjectPublicKeyInfo, PEM.</summary>
        SpkiPem = 2,
        /// <summary>PKCS#8, DER.</summary>
        Pkcs8Der = 3,
        /// <summary>PKCS#8, PEM.</summary>
        Pkcs8Pem = 4,
        /// <summary>SEC 1 EC private key, DER.</summary>
        Sec1Der = 5,
        /// <summary>SEC 1 EC private key, PEM.</summary>
        Sec1Pem = 6,
        /// <summary>The library's key text (Base64).</summary>
        Text = 7,
    }

    /// <summary>SM2 as the standard writes it, for peers that speak it (OpenSSL's
    /// SM2 among them), beside the library's own variant in <see cref="Vemo"/>.
    /// Public keys are 65 or 33 bytes, private keys 32; text overloads take
    /// the library's key text.</summary>
    public static class Sm2Standard
    {
        /// <summary>The identity a peer uses when it names none.</summary>
        public const string DefaultId = "1234567812345678";

        const int SignatureInvalid = -2010;

        static byte[] Key(byte[] key, string name, params int[] sizes)
        {
            if (key == null)
                throw new ArgumentNullException(name);
            if (Array.IndexOf(sizes, key.Length) < 0)
                throw new ArgumentException(name + " must be " + string.Join(" or ", sizes) + " bytes, not " + key.Length, name);
            return key;
        }

        static byte[] Bytes(byte[] value, string name)
        {
            if (value == null)
                throw new ArgumentNullException(name);
            return value.Length == 0 ? new byte[1] : value;
        }

        static UIntPtr Size(long value)
        {
            return new UIntPtr((ulong)value);
        }

        /// <summary>Encryption in the given ciphertext form.</summary>
        public static byte[] Encrypt(byte[] publicKey, byte[] message, Sm2CiphertextForm form = Sm2CiphertextForm.Der)
        {
            byte[] key = Key(publicKey, "publicKey", 65, 33), input = Bytes(message, "message");
            Native.Sm2Standard f = Native.Library.vemo_sm2_encrypt_standard;
            return Vemo.Sized("vemo_sm2_encrypt_standard", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(key, Size(key.Length), (int)form, input, Size(message.Length), b, r, ref n);
            }, message.Length + 116);
        }

        /// <summary>The message of a ciphertext in the given form.</summary>
        public static byte[] Decrypt(byte[] privateKey, byte[] ciphertext, Sm2CiphertextForm form = Sm2CiphertextForm.Der)
        {
            byte[] key = Key(privateKey, "privateKey", 32), input = Bytes(ciphertext, "ciphertext");
            Native.Sm2Standard f = Native.Library.vemo_sm2_decrypt_standard;
            return Vemo.Sized("vemo_sm2_decrypt_standard", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(key, Size(key.Length), (int)form, input, Size(ciphertext.Length), b, r, ref n);
            }, ciphertext.Length, true);
        }

        /// <summary>The same ciphertext in another form.</summary>
        public static byte[] ConvertCiphertext(byte[] ciphertext, Sm2CiphertextForm from, Sm2CiphertextForm to)
        {
            byte[] input = Bytes(ciphertext, "ciphertext");
            Native.Sm2Convert f = Native.Library.vemo_sm2_convert_ciphertext;
            return Vemo.Sized("vemo_sm2_convert_ciphertext", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f((int)from, (int)to, input, Size(ciphertext.Length), b, r, ref n);
            }, ciphertext.Length + 20);
        }

        /// <summary>The standard's signature over SM3(Z || M), Z with the signer's
        /// identity; publicKey null: derived from the private key.</summary>
        public static byte[] Sign(byte[] privateKey, byte[] message, byte[] publicKey = null, string id = DefaultId,
                                  Sm2SignatureForm form = Sm2SignatureForm.Der)
        {
            byte[] key = Key(privateKey, "privateKey", 32), input = Bytes(message, "message");
            byte[] pub = publicKey == null ? null : Key(publicKey, "publicKey", 65, 33);
            byte[] identity = Encoding.UTF8.GetBytes(id ?? "");
            byte[] idArg = Bytes(identity, "id");
            Native.Sm2SignStandard f = Native.Library.vemo_sm2_sign_standard;
            return Vemo.Sized("vemo_sm2_sign_standard", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f(key, Size(32), pub, Size(pub == null ? 0 : pub.Length), idArg, Size(identity.Length), input,
                         Size(message.Length), (int)form, b, r, ref n);
            }, 72);
        }

        /// <summary>True when the signature is valid for the message, identity and
        /// key; false when it is not. A malformed DER signature or a bad key throws.</summary>
        public static bool Verify(byte[] publicKey, byte[] message, byte[] signature, string id = DefaultId,
                                  Sm2SignatureForm form = Sm2SignatureForm.Der)
        {
            byte[] key = Key(publicKey, "publicKey", 65, 33), input = Bytes(message, "message");
            byte[] sig = Bytes(signature, "signature");
            byte[] identity = Encoding.UTF8.GetBytes(id ?? "");
            int code = Native.Library.vemo_sm2_verify_standard(key, Size(key.Length), Bytes(identity, "id"),
                                                               Size(identity.Length), input, Size(message.Length),
                                                               (int)form, sig, Size(signature.Length));
            if (code == SignatureInvalid)
                return false;
            Vemo.Check("vemo_sm2_verify_standard", code);
            return true;
        }

        /// <summary>Z, the 32-byte hash of the identity, the curve and the public key.</summary>
        public static byte[] UserHash(byte[] publicKey, string id = DefaultId)
        {
            byte[] key = Key(publicKey, "publicKey", 65, 33);
            byte[] identity = Encoding.UTF8.GetBytes(id ?? "");
            byte[] z = new byte[32];
            Vemo.Check("vemo_sm2_user_hash", Native.Library.vemo_sm2_user_hash(key, Size(key.Length), Bytes(identity, "id"),
                                                                              Size(identity.Length), z));
            return z;
        }

        /// <summary>An SM2 key from a key file (PEM, DER, hex, key text): the 65-byte
        /// public key, and the 32-byte private key or null for a public key file.</summary>
        public static byte[] KeyRead(byte[] keyFile, out byte[] privateKey)
        {
            byte[] input = Bytes(keyFile, "keyFile");
            byte[] publicKey = new byte[65], scratch = new byte[32];
            int isPrivate;
            try
            {
                Vemo.Check("vemo_sm2_key_read", Native.Library.vemo_sm2_key_read(input, Size(keyFile.Length), out isPrivate,
                                                                                publicKey, scratch));
                privateKey = isPrivate != 0 ? (byte[])scratch.Clone() : null;
                return publicKey;
            }
            finally
            {
                Array.Clear(scratch, 0, scratch.Length);
            }
        }

        /// <summary>An SM2 key from the text of a key file.</summary>
        public static byte[] KeyRead(string keyFile, out byte[] privateKey)
        {
            return KeyRead(Encoding.UTF8.GetBytes(keyFile ?? ""), out privateKey);
        }

        /// <summary>A key file for a key (a public key for SPKI, a private key for
        /// PKCS#8 and SEC 1, either for text); PEM and text with their characters
        /// only (no NUL).</summary>
        public static byte[] KeyWrite(Sm2KeyFile kind, byte[] key)
        {
            byte[] raw = Key(key, "key", 65, 33, 32);
            Native.Sm2KeyWrite f = Native.Library.vemo_sm2_key_write;
            return Vemo.Sized("vemo_sm2_key_write", delegate(byte[] b, UIntPtr r, ref UIntPtr n) {
                return f((int)kind, raw, Size(raw.Length), b, r, ref n);
            }, 512, raw.Length == 32);
        }
    }
}
