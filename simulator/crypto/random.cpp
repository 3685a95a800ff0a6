/*
 * Keeps one process-wide CTR-DRBG, seeded from mbed TLS's entropy source on first use, and every
 * random request passes through it under a mutex. Requests are split into chunks within the DRBG's
 * per-call limit. A seeding or generation failure aborts the process instead of returning bytes.
 * The process id is recorded at seeding, and the generator is seeded afresh when called from a
 * different process.
 */
#include "simulator/crypto/random.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#if defined(_WIN32)
#include <process.h>
#define VTSIM_GETPID _getpid
#else
#include <unistd.h>
#define VTSIM_GETPID getpid
#endif

#include <cstdlib>
#include <mutex>

namespace vtsim {
namespace {

class drbg {
 public:
  drbg() { seed(); }
  ~drbg() { release(); }
  drbg(const drbg&) = delete;
  drbg& operator=(const drbg&) = delete;

  void fill(std::uint8_t* out, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (pid_ != VTSIM_GETPID()) {  // a forked child must not repeat its parent's stream
      release();
      seed();
    }
    while (size > 0) {
      const std::size_t chunk = std::min<std::size_t>(size, MBEDTLS_CTR_DRBG_MAX_REQUEST);
      if (mbedtls_ctr_drbg_random(&ctr_, out, chunk) != 0) std::abort();
      out += chunk;
      size -= chunk;
    }
  }

 private:
  void seed() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&ctr_);
    static const unsigned char kPersonal[] = "vtsim token";
    if (mbedtls_ctr_drbg_seed(&ctr_, mbedtls_entropy_func, &entropy_, kPersonal, sizeof kPersonal - 1) != 0) {
      std::abort();
    }
    pid_ = VTSIM_GETPID();
  }
  void release() {
    mbedtls_ctr_drbg_free(&ctr_);
    mbedtls_entropy_free(&entropy_);
  }

  std::mutex mutex_;
  mbedtls_entropy_context entropy_{};
  mbedtls_ctr_drbg_context ctr_{};
  long pid_ = 0;
};

drbg& instance() {
  // A function-local static is constructed, and so seeded, on the first call, with thread-safe
  // initialisation.
  static drbg generator;
  return generator;
}

}  // namespace

void random_fill(std::uint8_t* out, std::size_t size) { instance().fill(out, size); }

bytes random_bytes(std::size_t size) {
  bytes out(size);
  random_fill(out.data(), out.size());
  return out;
}

int random_callback(void*, unsigned char* out, std::size_t size) {
  random_fill(out, size);
  // Always returns 0 because failures abort inside random_fill.
  return 0;
}

}  // namespace vtsim
