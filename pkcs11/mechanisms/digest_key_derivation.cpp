/*
 * Builds a secret key's value from a digest of the base key's value. It reads the base CKA_VALUE,
 * hashes it with the context's own digest, picks a length from the new key's template, then writes
 * value, length and type onto the new key.
 */
#include "pkcs11/mechanisms/digest_key_derivation.h"

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

CK_RV derive_key_by_digest(pkcs11_key_ctx& ctx, const pkcs11_object* base_key, pkcs11_object& new_key) {
  constexpr CK_ULONG max_length = 256;
  if (base_key == nullptr) return CKR_KEY_HANDLE_INVALID;
  key_buffer<64> base;
  if (CK_RV rv = read_attribute(*base_key, CKA_VALUE, base.room(), base.length); rv != CKR_OK) return rv;

  key_buffer<max_length> derived;
  // Starts at the buffer capacity and is replaced by the real digest size. SHA-256, for example,
  // leaves it at 32.
  CK_ULONG digest_length = max_length;
  if (CK_RV rv = ctx.digest_init(); rv != CKR_OK) return rv;
  if (CK_RV rv = ctx.digest(base.data(), base.length, derived.data(), &digest_length); rv != CKR_OK) return rv;

  CK_ULONG key_type = 0;
  const bool typed = read_ulong(new_key, CKA_KEY_TYPE, key_type) == CKR_OK;
  CK_ULONG requested = 0;
  // A CKA_VALUE_LEN of 0 is treated the same as no CKA_VALUE_LEN.
  const bool sized = read_ulong(new_key, CKA_VALUE_LEN, requested) == CKR_OK && requested != 0;
  CK_ULONG length = digest_length;
  // The key type outranks CKA_VALUE_LEN. For example, an untyped template with CKA_VALUE_LEN 20
  // over SHA-256 gets the first 20 of 32 digest bytes, but a CKK_DES template with the same length
  // still gets 8.
  if (typed && key_type == CKK_DES)
    length = 8;
  else if (typed && key_type == CKK_DES3)
    length = 24;
  else if (sized)
    length = requested;
  else if (typed)
    length = 16;
  // A key longer than the digest would end in filler, not key material.
  if (length > digest_length) return CKR_TEMPLATE_INCONSISTENT;

  new_key.set_attribute(CKA_VALUE, derived.data(), length);
  // Updated only when present, so a template without CKA_VALUE_LEN does not gain one.
  if (new_key.has_attribute(CKA_VALUE_LEN)) new_key.set_ulong(CKA_VALUE_LEN, length);
  if (!typed) new_key.set_ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  return CKR_OK;
}

}  // namespace vt
