/*
 * Provides one lazily seeded CTR-DRBG per process behind a mutex. The first fill seeds it from the
 * entropy source and records the process id. A later fill under a different process id reseeds
 * before drawing. Requests are served in chunks, and on any failure the whole output is zeroed.
 */
#include "cardos/strong_random.h"

#include <mutex>
#include <new>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>

#if defined(_WIN32)
#include <process.h>
#define VT_GETPID _getpid
#else
#include <unistd.h>
#define VT_GETPID getpid
#endif

namespace vt {
namespace {

constexpr unsigned char personalisation[] = "vantoriaa strong_random";

class drbg {
 public:
  drbg() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&ctr_);
  }
  ~drbg() {
    mbedtls_ctr_drbg_free(&ctr_);
    mbedtls_entropy_free(&entropy_);
  }
  drbg(const drbg&) = delete;
  drbg& operator=(const drbg&) = delete;

  int fill(unsigned char* out, std::size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    const long pid = static_cast<long>(VT_GETPID());
    if (!seeded_) {
      // The personalisation string is passed without its terminating zero.
      int rc = mbedtls_ctr_drbg_seed(&ctr_, mbedtls_entropy_func, &entropy_, personalisation,
                                     sizeof personalisation - 1);
      if (rc != 0) return rc;
      seeded_ = true;
      pid_ = pid;
    } else if (pid != pid_) {
      // A forked child must not repeat its parent's output.
      int rc = mbedtls_ctr_drbg_reseed(&ctr_, nullptr, 0);
      if (rc != 0) return rc;
      pid_ = pid;
    }
    while (length > 0) {
      // mbedtls_ctr_drbg_random refuses more than MBEDTLS_CTR_DRBG_MAX_REQUEST bytes per call, so
      // longer requests are split into chunks.
      const std::size_t n = length < MBEDTLS_CTR_DRBG_MAX_REQUEST ? length : MBEDTLS_CTR_DRBG_MAX_REQUEST;
      int rc = mbedtls_ctr_drbg_random(&ctr_, out, n);
      if (rc != 0) return rc;
      out += n;
      length -= n;
    }
    return 0;
  }

 private:
  std::mutex lock_;
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context ctr_;
  bool seeded_ = false;
  long pid_ = 0;
};

// Never destroyed: a call still running while the process exits may draw
// from it after the static objects made later than the module are gone.
drbg& source() {
  alignas(drbg) static unsigned char storage[sizeof(drbg)];
  static drbg* const instance = new (storage) drbg;
  return *instance;
}

}  // namespace

int strong_random_callback(void*, unsigned char* out, std::size_t length) {
  int rc = source().fill(out, length);
  // Earlier chunks may already be written when a later one fails, so the whole buffer is cleared.
  if (rc != 0) mbedtls_platform_zeroize(out, length);
  return rc;
}

int strong_random(std::span<unsigned char> out) {
  return strong_random_callback(nullptr, out.data(), out.size());
}

}  // namespace vt
