// Vendor extensions of the module's PKCS#11 interface: attribute types,
// result codes and the records the M_ exports exchange.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

// Vendor attribute types.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CONTAINER_NAME = 0x80000066UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_SPEC = 0x80000067UL;  // 1 exchange, 2 signature, 0 standalone certificate
inline constexpr CK_ATTRIBUTE_TYPE CKA_DATA_SLOT = 0x8000006EUL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERT_FILE = 0x8000006FUL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SECRET_SLOT = 0x80000079UL;

// Vendor result codes.
inline constexpr CK_RV VR_NO_SUCH_CONTAINER = 0x800003E8UL;
inline constexpr CK_RV VR_CONTAINER_EXISTS = 0x800003E9UL;
inline constexpr CK_RV VR_CONTAINER_OUT_OF_RANGE = 0x80100030UL;  // container index or key spec

}  // namespace vt

// Records of the M_ exports. Windows callers expect 1-byte packing, as for the
// standard structures.
#if defined(_WIN32)
#pragma pack(push, 1)
#endif

extern "C" {

struct M_USER_INFO {
  CK_ULONG ulRemainingRetries;
  CK_ULONG ulMaxRetries;
  CK_BBOOL bCountLow;
  CK_BBOOL bFinalTry;
  CK_BBOOL bLocked;
  CK_BBOOL bToBeChanged;
};

struct M_FORMAT_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[32];
  CK_UTF8CHAR soPin[32];    // zero-terminated unless 32 characters long
  CK_UTF8CHAR userPin[32];  // same form
  CK_BYTE userMaxTries;
  CK_BYTE soMaxTries;
  CK_BYTE fipsMode;  // 0 off, 1 on, other values keep the card's mode
  CK_BYTE cdSwitch;  // 0 or 1 selects the final configuration command, other values skip it
};

}  // extern "C"

#if defined(_WIN32)
#pragma pack(pop)
static_assert(sizeof(M_USER_INFO) == 12);
static_assert(sizeof(M_FORMAT_INFO) == 164);
#endif
