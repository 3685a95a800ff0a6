// An mbed TLS big number freed on every path out. Private-key parts pass
// through it, and mbedtls_mpi_free zeroes the limbs it frees.
#pragma once

#include <mbedtls/bignum.h>

namespace vt {

class mpi {
 public:
  mpi() { mbedtls_mpi_init(&v_); }
  ~mpi() { mbedtls_mpi_free(&v_); }
  mpi(const mpi&) = delete;
  mpi& operator=(const mpi&) = delete;
  mbedtls_mpi* get() { return &v_; }

 private:
  mbedtls_mpi v_;
};

}  // namespace vt
