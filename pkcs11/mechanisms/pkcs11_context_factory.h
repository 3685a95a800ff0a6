// The context factory: the operation context that serves a mechanism, as
// the mechanism table (pkcs11_mechanism_table.h) gives it.
#pragma once

#include <memory>

#include <p11-kit/pkcs11.h>

#include "pkcs11/mechanisms/pkcs11_mechanism_table.h"

namespace vt {

class pkcs11_key_ctx;
class pkcs11_mechanism_host;
class pkcs11_object;

// A new context for `use` of the mechanism with `key` (the operation's key;
// the wrapping, unwrapping or base key; the new key of a generation; null
// for digests and pairs). Null, with the reason in `rv`:
//  - CKR_MECHANISM_INVALID: no row, or the row's flags do not claim the use;
//    the card is in FIPS mode (or its mode cannot be read) and the mechanism
//    is not approved; an RC2 or RC4 context is asked for a token key;
//  - CKR_KEY_TYPE_INCONSISTENT (CKR_WRAPPING_KEY_TYPE_INCONSISTENT,
//    CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT): the key's CKA_KEY_TYPE is not
//    one the mechanism takes.
// A key without CKA_KEY_TYPE is given the mechanism's (in memory only).
std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, mechanism_use use,
                                               std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host& host,
                                               CK_RV& rv);

// The context class of the mechanism's row with the conditions above that
// do not depend on the use; null where the first of them fails.
std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                               pkcs11_mechanism_host& host);

// Run at encrypt and decrypt start: a block-cipher parameter (the IV) of
// another length than the block, or none for a CBC mechanism, gives
// CKR_MECHANISM_PARAM_INVALID. RC2 and RC4 parameters are left to their
// contexts.
CK_RV check_mechanism_parameter(const CK_MECHANISM& mechanism);

}  // namespace vt
