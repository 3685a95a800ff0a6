// The independent reference the tests of card keys and mechanisms check the
// module against, as `ossl::`: OpenSSL's libcrypto (openssl_check.h), or in
// the Windows build, which has no OpenSSL, mbed TLS (mbedtls_check.h)
// behind the same functions and the few OpenSSL names the tests use.
// CMake's vt_crypto_reference chooses.
#pragma once

#if defined(VT_REFERENCE_MBEDTLS)

#include "tests/support/mbedtls_check.h"

using EVP_PKEY = vt::test::mbed::key;
inline EVP_PKEY* EVP_RSA_gen(unsigned bits) { return vt::test::mbed::rsa_generate(bits).release(); }
inline constexpr int RSA_PKCS1_PADDING = vt::test::mbed::pkcs1_padding;
inline constexpr int RSA_NO_PADDING = vt::test::mbed::no_padding;
inline constexpr int RSA_X931_PADDING = vt::test::mbed::x931_padding;
inline constexpr int RSA_PKCS1_PSS_PADDING = vt::test::mbed::pss_padding;

namespace vt::test {
namespace ossl = mbed;
}

#else

#include "tests/support/openssl_check.h"

#endif
