// Key derivation by digest: the new key's value is the digest of the base
// key's value, cut to the length the new key's template asks for. Used by
// both digest context classes through their own digest.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_key_ctx;
class pkcs11_object;

// Runs ctx.digest_init() and ctx.digest() over the base key's CKA_VALUE (at
// most 64 bytes, else the read error) and sets CKA_VALUE on `new_key`, and
// CKA_KEY_TYPE CKK_GENERIC_SECRET on a key without a type. Length: 8 for a
// CKK_DES key, 24 for CKK_DES3; otherwise the template's CKA_VALUE_LEN, and
// without one 16 for a typed key and the digest length for an untyped one. A length above the digest's (a triple-DES key
// from SHA-1 or MD5, 64 bytes from SHA-256) gives CKR_TEMPLATE_INCONSISTENT
// and `new_key` is left as it was. A CKA_VALUE_LEN on the new key is set to
// the length made.
CK_RV derive_key_by_digest(pkcs11_key_ctx& ctx, const pkcs11_object* base_key, pkcs11_object& new_key);

}  // namespace vt
