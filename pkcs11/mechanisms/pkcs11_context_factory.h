// The context factory: which operation context class serves a mechanism,
// whatever the operation kind. The set it accepts differs from the
// mechanism table's on purpose (pkcs11_mechanism_mgr.h).
#pragma once

#include <memory>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_key_ctx;
class pkcs11_mechanism_host;
class pkcs11_object;

// A new context for the mechanism and key (null for digests), or null when
// no class serves the mechanism, the card is in FIPS mode (or its mode
// cannot be read) and the mechanism is not approved, or an RC2 or RC4
// context is asked for a token key. A key without CKA_KEY_TYPE is given the
// type of the mechanism's family (in memory only). The caller reports null
// as CKR_MECHANISM_INVALID.
std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                               pkcs11_mechanism_host& host);

// Run at encrypt and decrypt start: a block-cipher parameter (the IV) of
// another length than the block, or none for a CBC mechanism, gives
// CKR_MECHANISM_PARAM_INVALID. RC2 and RC4 parameters are left to their
// contexts.
CK_RV check_mechanism_parameter(const CK_MECHANISM& mechanism);

}  // namespace vt
