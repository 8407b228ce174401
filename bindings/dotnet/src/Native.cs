// The C functions of vemo_encrypt that the binding calls, bound to delegates
// with the C calling convention (__cdecl, the library's on 32- and 64-bit
// Windows and on Linux). The library is loaded from the path in
// VEMO_ENCRYPT_LIBRARY, from a path given to Vemo.Load, or by its installed
// name (vemo_encrypt.dll on Windows, libvemo_encrypt.so.1 elsewhere); each
// function is looked up by its exported name, so only those listed here are
// reached, and all of them take plain C types.
using System;
using System.Runtime.InteropServices;

namespace VemoEncrypt
{
    internal static class Native
    {
        // size_t is UIntPtr: 32 bits on 32-bit Windows, 64 elsewhere.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr Version();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr ResultText(byte[] functionName, int code);
        // (input, count, output, room, &length): Base64 both ways.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sized(byte[] input, UIntPtr count, byte[] output, UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2GenKeypair(byte[] publicText, UIntPtr publicRoom, byte[] privateText, UIntPtr privateRoom);
        // (key, input, count, output, room, &length): SM2 encryption and decryption.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int KeyedSized(byte[] key, byte[] input, UIntPtr count, byte[] output, UIntPtr room,
                                         ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2Sign(byte[] message, int count, byte[] publicKey, byte[] privateKey, byte[] signature);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2Verify(byte[] message, int count, byte[] publicKey, byte[] signature);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm4Block(byte[] key, byte[] input, byte[] output);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int RandomBytes(byte[] buffer, int count);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int GenRsaKeypair(int bits, byte[] privatePath, byte[] publicPath);
        // (pem, pem_length, input, count, output, room, &length): RSA sign, encrypt, decrypt.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int RsaSized(byte[] pem, UIntPtr pemLength, byte[] input, UIntPtr count, byte[] output,
                                       UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int RsaVerify(byte[] pem, UIntPtr pemLength, byte[] signature, UIntPtr signatureLength,
                                        byte[] data, UIntPtr count);
        // Aes_encrypt, Aes_decrypt and the four DES members: (key, input, count, output, &length).
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Symmetric(byte[] key, byte[] input, int count, byte[] output, ref int length);
        // Aes_encryptCBC, Aes_decryptCBC: (input, count, key, iv, output, &length).
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int AesCbc(byte[] input, int count, byte[] key, byte[] iv, byte[] output, ref int length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ContainerOpen(byte[] path, out IntPtr container);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ContainerInfo(IntPtr container, byte[] info);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ContainerText(IntPtr container, byte[] text, UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ContainerClose(IntPtr container);
        // SM2 in the standard's forms.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2Standard(byte[] key, UIntPtr keyLength, int format, byte[] input, UIntPtr count,
                                          byte[] output, UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2Convert(int from, int to, byte[] input, UIntPtr count, byte[] output, UIntPtr room,
                                         ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2SignStandard(byte[] privateKey, UIntPtr privateKeyLength, byte[] publicKey,
                                              UIntPtr publicKeyLength, byte[] id, UIntPtr idLength, byte[] message,
                                              UIntPtr count, int format, byte[] output, UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2VerifyStandard(byte[] publicKey, UIntPtr publicKeyLength, byte[] id, UIntPtr idLength,
                                                byte[] message, UIntPtr count, int format, byte[] signature,
                                                UIntPtr signatureLength);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2UserHash(byte[] publicKey, UIntPtr publicKeyLength, byte[] id, UIntPtr idLength,
                                          byte[] z);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2KeyRead(byte[] key, UIntPtr keyLength, out int isPrivate, byte[] publicKey,
                                         byte[] privateKey);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int Sm2KeyWrite(int kind, byte[] key, UIntPtr keyLength, byte[] output, UIntPtr room,
                                          ref UIntPtr length);
        // Streaming digests (vemo_sm3_*, vemo_md5_*) and cipher contexts.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr ContextNew();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int DigestUpdate(IntPtr context, byte[] data, UIntPtr count);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ContextFinal(IntPtr context, byte[] output, UIntPtr room, ref UIntPtr length);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ContextFree(IntPtr context);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr CipherNew(int algorithm, int mode, int encrypt, byte[] key, byte[] iv);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int CipherUpdate(IntPtr context, byte[] input, UIntPtr count, byte[] output, UIntPtr room,
                                           ref UIntPtr written);

        internal sealed class Functions
        {
            internal readonly string Path;
            internal readonly Version vemo_version;
            internal readonly ResultText vemo_result_text;
            internal readonly Sized vemo_base64_encode;
            internal readonly Sized vemo_base64_decode;
            internal readonly Sm2GenKeypair vemo_sm2_gen_keypair;
            internal readonly KeyedSized vemo_sm2_encrypt;
            internal readonly KeyedSized vemo_sm2_decrypt;
            internal readonly Sm2Sign SM2_sign;
            internal readonly Sm2Verify SM2_verify;
            internal readonly Sm4Block SM4_encrypt;
            internal readonly Sm4Block SM4_decrypt;
            internal readonly RandomBytes Gen_rand_key;
            internal readonly GenRsaKeypair Gen_rsa_keypair;
            internal readonly RsaSized vemo_rsa_sign;
            internal readonly RsaVerify vemo_rsa_verify;
            internal readonly RsaSized vemo_rsa_encrypt;
            internal readonly RsaSized vemo_rsa_decrypt;
            internal readonly Symmetric Aes_encrypt;
            internal readonly Symmetric Aes_decrypt;
            internal readonly AesCbc Aes_encryptCBC;
            internal readonly AesCbc Aes_decryptCBC;
            internal readonly Symmetric Des_encrypt;
            internal readonly Symmetric Des_decrypt;
            internal readonly Symmetric Des_encryptCBC;
            internal readonly Symmetric Des_decryptCBC;
            internal readonly ContainerOpen vemo_container_open;
            internal readonly ContainerInfo vemo_container_info;
            internal readonly ContainerText vemo_container_public_pem;
            internal readonly ContainerText vemo_container_private_pem;
            internal readonly ContainerClose vemo_container_close;
            internal readonly Sm2Standard vemo_sm2_encrypt_standard;
            internal readonly Sm2Standard vemo_sm2_decrypt_standard;
            internal readonly Sm2Convert vemo_sm2_convert_ciphertext;
            internal readonly Sm2SignStandard vemo_sm2_sign_standard;
            internal readonly Sm2VerifyStandard vemo_sm2_verify_standard;
            internal readonly Sm2UserHash vemo_sm2_user_hash;
            internal readonly Sm2KeyRead vemo_sm2_key_read;
            internal readonly Sm2KeyWrite vemo_sm2_key_write;
            internal readonly ContextNew vemo_sm3_new;
            internal readonly DigestUpdate vemo_sm3_update;
            internal readonly ContextFinal vemo_sm3_final;
            internal readonly ContextFree vemo_sm3_free;
            internal readonly ContextNew vemo_md5_new;
            internal readonly DigestUpdate vemo_md5_update;
            internal readonly ContextFinal vemo_md5_final;
            internal readonly ContextFree vemo_md5_free;
            internal readonly CipherNew vemo_cipher_new;
            internal readonly CipherUpdate vemo_cipher_update;
            internal readonly ContextFinal vemo_cipher_final;
            internal readonly ContextFree vemo_cipher_free;

            internal Functions(string path)
            {
                IntPtr module = Loader.Open(path);
                Path = path;
                vemo_version = Bind<Version>(module, "vemo_version");
                vemo_result_text = Bind<ResultText>(module, "vemo_result_text");
                vemo_base64_encode = Bind<Sized>(module, "vemo_base64_encode");
                vemo_base64_decode = Bind<Sized>(module, "vemo_base64_decode");
                vemo_sm2_gen_keypair = Bind<Sm2GenKeypair>(module, "vemo_sm2_gen_keypair");
                vemo_sm2_encrypt = Bind<KeyedSized>(module, "vemo_sm2_encrypt");
                vemo_sm2_decrypt = Bind<KeyedSized>(module, "vemo_sm2_decrypt");
                SM2_sign = Bind<Sm2Sign>(module, "SM2_sign");
                SM2_verify = Bind<Sm2Verify>(module, "SM2_verify");
                SM4_encrypt = Bind<Sm4Block>(module, "SM4_encrypt");
                SM4_decrypt = Bind<Sm4Block>(module, "SM4_decrypt");
                Gen_rand_key = Bind<RandomBytes>(module, "Gen_rand_key");
                Gen_rsa_keypair = Bind<GenRsaKeypair>(module, "Gen_rsa_keypair");
                vemo_rsa_sign = Bind<RsaSized>(module, "vemo_rsa_sign");
                vemo_rsa_verify = Bind<RsaVerify>(module, "vemo_rsa_verify");
                vemo_rsa_encrypt = Bind<RsaSized>(module, "vemo_rsa_encrypt");
                vemo_rsa_decrypt = Bind<RsaSized>(module, "vemo_rsa_decrypt");
                Aes_encrypt = Bind<Symmetric>(module, "Aes_encrypt");
                Aes_decrypt = Bind<Symmetric>(module, "Aes_decrypt");
                Aes_encryptCBC = Bind<AesCbc>(module, "Aes_encryptCBC");
                Aes_decryptCBC = Bind<AesCbc>(module, "Aes_decryptCBC");
                Des_encrypt = Bind<Symmetric>(module, "Des_encrypt");
                Des_decrypt = Bind<Symmetric>(module, "Des_decrypt");
                Des_encryptCBC = Bind<Symmetric>(module, "Des_encryptCBC");
                Des_decryptCBC = Bind<Symmetric>(module, "Des_decryptCBC");
                vemo_container_open = Bind<ContainerOpen>(module, "vemo_container_open");
                vemo_container_info = Bind<ContainerInfo>(module, "vemo_container_info");
                vemo_container_public_pem = Bind<ContainerText>(module, "vemo_container_public_pem");
                vemo_container_private_pem = Bind<ContainerText>(module, "vemo_container_private_pem");
                vemo_container_close = Bind<ContainerClose>(module, "vemo_container_close");
                vemo_sm2_encrypt_standard = Bind<Sm2Standard>(module, "vemo_sm2_encrypt_standard");
                vemo_sm2_decrypt_standard = Bind<Sm2Standard>(module, "vemo_sm2_decrypt_standard");
                vemo_sm2_convert_ciphertext = Bind<Sm2Convert>(module, "vemo_sm2_convert_ciphertext");
                vemo_sm2_sign_standard = Bind<Sm2SignStandard>(module, "vemo_sm2_sign_standard");
                vemo_sm2_verify_standard = Bind<Sm2VerifyStandard>(module, "vemo_sm2_verify_standard");
                vemo_sm2_user_hash = Bind<Sm2UserHash>(module, "vemo_sm2_user_hash");
                vemo_sm2_key_read = Bind<Sm2KeyRead>(module, "vemo_sm2_key_read");
                vemo_sm2_key_write = Bind<Sm2KeyWrite>(module, "vemo_sm2_key_write");
                vemo_sm3_new = Bind<ContextNew>(module, "vemo_sm3_new");
                vemo_sm3_update = Bind<DigestUpdate>(module, "vemo_sm3_update");
                vemo_sm3_final = Bind<ContextFinal>(module, "vemo_sm3_final");
                vemo_sm3_free = Bind<ContextFree>(module, "vemo_sm3_free");
                vemo_md5_new = Bind<ContextNew>(module, "vemo_md5_new");
                vemo_md5_update = Bind<DigestUpdate>(module, "vemo_md5_update");
                vemo_md5_final = Bind<ContextFinal>(module, "vemo_md5_final");
                vemo_md5_free = Bind<ContextFree>(module, "vemo_md5_free");
                vemo_cipher_new = Bind<CipherNew>(module, "vemo_cipher_new");
                vemo_cipher_update = Bind<CipherUpdate>(module, "vemo_cipher_update");
                vemo_cipher_final = Bind<ContextFinal>(module, "vemo_cipher_final");
                vemo_cipher_free = Bind<ContextFree>(module, "vemo_cipher_free");
            }

            static T Bind<T>(IntPtr module, string name) where T : class
            {
                IntPtr address = Loader.Symbol(module, name);
                if (address == IntPtr.Zero)
                    throw new DllNotFoundException("vemo_encrypt: the library has no function " + name +
                                                   ": not a vemo_encrypt library with its C interface");
                return (T)(object)Marshal.GetDelegateForFunctionPointer(address, typeof(T));
            }
        }

        static readonly object LoadLock = new object();
        static Functions loaded;

        internal static Functions Library
        {
            get
            {
                Functions current = loaded;
                return current ?? Load(null);
            }
        }

        internal static Functions Load(string path)
        {
            lock (LoadLock)
            {
                if (loaded != null && (path == null || path == loaded.Path))
                    return loaded;
                loaded = new Functions(path ?? DefaultPath());
                return loaded;
            }
        }

        internal static string DefaultPath()
        {
            string overridden = Environment.GetEnvironmentVariable("VEMO_ENCRYPT_LIBRARY");
            if (!string.IsNullOrEmpty(overridden))
                return overridden;
            return Loader.IsWindows ? "vemo_encrypt.dll" : "libvemo_encrypt.so.1";
        }
    }

    // The operating system's loader: LoadLibrary and GetProcAddress on
    // Windows (a full path also finds the DLLs beside it, libcrypto among
    // them), dlopen and dlsym elsewhere.
    internal static class Loader
    {
        internal static readonly bool IsWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true, EntryPoint = "LoadLibraryExW")]
        static extern IntPtr LoadLibraryEx(string path, IntPtr reserved, uint flags);
        [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true, EntryPoint = "GetProcAddress")]
        static extern IntPtr GetProcAddress(IntPtr module, string name);
        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        static extern IntPtr DlOpen(string path, int flags);
        [DllImport("libdl.so.2", EntryPoint = "dlsym")]
        static extern IntPtr DlSym(IntPtr module, string name);
        [DllImport("libdl.so.2", EntryPoint = "dlerror")]
        static extern IntPtr DlError();

        const uint LoadWithAlteredSearchPath = 0x00000008;
        const int RtldNow = 2;

        internal static IntPtr Open(string path)
        {
            IntPtr module;
            string reason;
            if (IsWindows)
            {
                // With a full path, the DLL's own folder is searched for its
                // dependencies; a bare name uses the usual DLL search order.
                bool full = System.IO.Path.IsPathRooted(path);
                module = LoadLibraryEx(path, IntPtr.Zero, full ? LoadWithAlteredSearchPath : 0);
                reason = "Windows error " + Marshal.GetLastWin32Error();
            }
            else
            {
                module = DlOpen(path, RtldNow);
                IntPtr error = module == IntPtr.Zero ? DlError() : IntPtr.Zero;
                reason = error == IntPtr.Zero ? "unknown" : Marshal.PtrToStringAnsi(error);
            }
            if (module == IntPtr.Zero)
                throw new DllNotFoundException("vemo_encrypt: the library " + path + " could not be loaded (" + reason +
                                               "); set VEMO_ENCRYPT_LIBRARY to its path");
            return module;
        }

        internal static IntPtr Symbol(IntPtr module, string name)
        {
            return IsWindows ? GetProcAddress(module, name) : DlSym(module, name);
        }
    }
}
