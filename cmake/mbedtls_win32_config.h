/* Options for the Windows cross-build of mbed TLS, on top of upstream's
   defaults (passed as MBEDTLS_USER_CONFIG_FILE). It turns on everything the
   module uses that upstream leaves off, so that code built against Debian's
   package on Linux also builds for Windows. Redefining an option that is
   already on is harmless. */

/* Card secure messaging: AES-CMAC. */
#define MBEDTLS_CMAC_C

/* NIST curves for ECDH key agreement and ECDSA. */
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_SECP521R1_ENABLED
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECDSA_C

/* RSA public-key operations, PKCS#1 v1.5 and OAEP. */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_PKCS1_V21
#define MBEDTLS_GENPRIME

/* Certificates and private keys in DER. */
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_OID_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C

/* Digests and ciphers. */
#define MBEDTLS_MD_C
#define MBEDTLS_MD5_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_CIPHER_C
#define MBEDTLS_AES_C
#define MBEDTLS_DES_C
#define MBEDTLS_ARC4_C
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_CIPHER_MODE_CTR

/* Random numbers. */
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C
