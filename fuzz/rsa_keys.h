// A fixed RSA-2048 key pair for the fuzz targets (the test fixture
// tests/data/harden/rsa_a_*.pem).
#ifndef VEMO_FUZZ_RSA_KEYS_H
#define VEMO_FUZZ_RSA_KEYS_H

namespace vemo_fuzz {

inline constexpr char kRsaPublicPem[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEA2S84w1Sxp50LWHWtW99mJyOjf/A6Xu4Cis7FL1yF+vtDQWyIyITG\n"
    "RKlx0VwEtGpump58aRBIb6oikoYYcwnXokP7LTNIHHRUz8t2Jn75+W5aCZM25Icf\n"
    "KXVbZym07J7VcKmYqAwmaq/7wTNor2nPPxfoOD+yddyYnVeqTr9bJ7HeIkk+vMuB\n"
    "bfZagWP7QwA4oLTENw0/t/IaYrO9FEaQ4SgDV5amoNNr/ekflY7ldSKCMNVp4+ht\n"
    "hoCWJcEdwLNP3Qf/D1sCKWTm0zpa4yrmfrF0gLkCOWhLymYDQ2T00SVZjsJs7N3h\n"
    "iQEv/CepIPjYFmE65EsCybtpjaLRToE2sQIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";

inline constexpr char kRsaPrivatePem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEogIBAAKCAQEA2S84w1Sxp50LWHWtW99mJyOjf/A6Xu4Cis7FL1yF+vtDQWyI\n"
    "yITGRKlx0VwEtGpump58aRBIb6oikoYYcwnXokP7LTNIHHRUz8t2Jn75+W5aCZM2\n"
    "5IcfKXVbZym07J7VcKmYqAwmaq/7wTNor2nPPxfoOD+yddyYnVeqTr9bJ7HeIkk+\n"
    "vMuBbfZagWP7QwA4oLTENw0/t/IaYrO9FEaQ4SgDV5amoNNr/ekflY7ldSKCMNVp\n"
    "4+hthoCWJcEdwLNP3Qf/D1sCKWTm0zpa4yrmfrF0gLkCOWhLymYDQ2T00SVZjsJs\n"
    "7N3hiQEv/CepIPjYFmE65EsCybtpjaLRToE2sQIDAQABAoIBAAJxA0X6fnwKbP+t\n"
    "8BFTPH2nDgAy6a9APD/O2oQ/9r6zijYCy8nA6LbEKCQeucj+4JJVH/Jc9H8kIQaj\n"
    "MRYUKG1+Lt+Seo3F4QKPLA/BRO+SV3UipLTImM1yJQQr3sNYvQY8SpAe3ntTF9rf\n"
    "DiqTX2HG6wYZwqoAhe3zPZv37C2uCUGRkVJwGR/R+UZrwSToNvbj//wwthJwa33c\n"
    "vnIHVMWDeFfkeKIU+Vy9eYraFTbLyaXCW+yoJfYJKEXhsYTrRZxa9YZHDNRTxhsD\n"
    "lGC1DlPwhzKEYtcuSZYBR/UZOyi8K7El/mXQDFMKrH7PutIqU/j7tEUbg/nwkavt\n"
    "2jNZYGECgYEA8PcSta79T1X/rBTVf51dGIsoeZPoPCFbYbC2DEPcuTy0Vdny6omA\n"
    "DeTs0mtq8EwCKwPlXntKOWLZcYzNR1wMtRpMIwfAMq/z/RciGm+QGfYcrutxwqGQ\n"
    "JgJdPPMotmy/6f6+WkxEQXuUXPN1CShMLsrA2q8m2L7M8fYzxK1WQ5MCgYEA5rxN\n"
    "CIvsCrLP41tkrviPlaeZELMTjHnMQgLHH61M8cHvfpS7j1uhxqGaVugvj0OQ5ayu\n"
    "w7oX3FH0DOxsVn8JjDuWDqX7yL23lgCAE367Op+5FWTGhh/rFmP5Txb2JvbzcH5/\n"
    "jiVPV7aWLX7DfrZxajrOkPPDQCethzaOh8ogzysCgYBaeXp16ylDQ5gG5Z+wFcbh\n"
    "s0ZUN9vH0AJ+sJn6CvTyPD+9yGKz+0KwdNcSvrBdXzylKAZULliVKW9ZejONapt+\n"
    "2EvkD0H0BirHSYtNf7wMc2Mbrl19Zao5C0Q04VvU+won8rVINECgkaUILYUxFgdc\n"
    "vlYhBgjA8wsCgp23aBnurwKBgCTQ3NXFRbd7SpJzbcBBZt+xK0ov2KmscXwC53TV\n"
    "eRaGJEmlP7wjGdAQzwiY6aXJWSBcilIuqkn8RZ2eR7cRdBuNEmdp8p/YLafgko8J\n"
    "xKQZAjY4qziRdThQYWJOPp5+/t7vQDkVGPDc8F93/4eDYttZYMZeLsRY0GZnvRxL\n"
    "kyqbAoGAVoj/D0lU3kLCSV8iB0L0Mp0+lufe9E6rfdepojBZxJkJsqagqGbl/Ims\n"
    "c7fMNKtr7yNBihGbSgZqiCyU3oB6GCqqxZLAHGylm/kGTd0Y88Wcxg8/T+PvYIjd\n"
    "SdlLu3rgKW5RP/oXXCDGUbNaMJD+qgoyAH84bUgmEOigwx6Mgv8=\n"
    "-----END RSA PRIVATE KEY-----\n";

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_RSA_KEYS_H
