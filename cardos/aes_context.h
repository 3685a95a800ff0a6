// An mbed TLS AES context that is always freed; mbedtls_aes_free wipes the
// key schedule.
#pragma once

#include <mbedtls/aes.h>

namespace vt {

struct aes_context {
  mbedtls_aes_context ctx;
  aes_context() { mbedtls_aes_init(&ctx); }
  ~aes_context() { mbedtls_aes_free(&ctx); }
  aes_context(const aes_context&) = delete;
  aes_context& operator=(const aes_context&) = delete;
};

}  // namespace vt
