// pkcs11_mechanism: one entry of a token's mechanism table, and the copy of
// the caller's CK_MECHANISM that every operation context keeps. Table
// entries carry key sizes and flags and no parameter; a context's copy
// carries the caller's parameter pointer and leaves sizes and flags at 0.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_mechanism {
 public:
  pkcs11_mechanism() = default;
  pkcs11_mechanism(CK_MECHANISM_TYPE mechanism_type, CK_ULONG min_size, CK_ULONG max_size,
                   CK_FLAGS mechanism_flags)
      : type(mechanism_type), ulMinKeySize(min_size), ulMaxKeySize(max_size), flags(mechanism_flags) {}
  // The caller's mechanism: type and parameter pointer (the bytes are not copied).
  explicit pkcs11_mechanism(const CK_MECHANISM& caller)
      : type(caller.mechanism), pParameter(caller.pParameter), ulParameterLen(caller.ulParameterLen) {}
  pkcs11_mechanism(const pkcs11_mechanism&) = default;
  pkcs11_mechanism& operator=(const pkcs11_mechanism&) = default;
  virtual ~pkcs11_mechanism() = default;

  CK_MECHANISM_TYPE type = 0;
  CK_ULONG ulMinKeySize = 0;
  CK_ULONG ulMaxKeySize = 0;
  CK_FLAGS flags = 0;
  CK_VOID_PTR pParameter = nullptr;
  CK_ULONG ulParameterLen = 0;
};

}  // namespace vt
