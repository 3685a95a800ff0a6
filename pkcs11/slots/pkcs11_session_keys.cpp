// The session's key-management servers: C_GenerateKey, C_GenerateKeyPair,
// C_WrapKey, C_UnwrapKey and C_DeriveKey. Each runs one operation of a
// transient context that is gone when the call returns.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "pkcs11/slots/pkcs11_session.h"

#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/mechanisms/pkcs11_context_factory.h"
#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/objects/pkcs11_generated_key.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/objects/pkcs11_secret_value.h"
#include "pkcs11/objects/pkcs11_template_rules.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

namespace {

// The key type a key-generation mechanism makes.
std::optional<CK_KEY_TYPE> generated_type(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case CKM_RC2_KEY_GEN: return CKK_RC2;
    case CKM_RC4_KEY_GEN: return CKK_RC4;
    case CKM_DES_KEY_GEN: return CKK_DES;
    case CKM_DES3_KEY_GEN: return CKK_DES3;
    case CKM_GENERIC_SECRET_KEY_GEN: return CKK_GENERIC_SECRET;
    case CKM_AES_KEY_GEN: return CKK_AES;
    default: return std::nullopt;
  }
}

const CK_ATTRIBUTE* template_entry(const CK_ATTRIBUTE* entries, CK_ULONG n, CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (entries[i].type == type) return &entries[i];
  return nullptr;
}

CK_ULONG entry_ulong(const CK_ATTRIBUTE& entry) {
  return pkcs11_attribute(entry.type, entry.pValue, entry.ulValueLen).as_ulong();
}

// The RSA size a new public key asks for: CKA_MODULUS_BITS, else the length
// of CKA_MODULUS; a template that names none is given the 1024-bit default.
// Sizes the card cannot make are refused before anything is sent to it.
CK_RV settle_modulus_size(pkcs11_object& public_key) {
  CK_ULONG bits = 0;
  if (const auto* record = public_key.find_attribute(CKA_MODULUS_BITS))
    bits = record->as_ulong();
  else if (const auto* modulus = public_key.find_attribute(CKA_MODULUS))
    bits = 8 * modulus->length();
  else {
    public_key.set_ulong(CKA_MODULUS_BITS, 1024);
    return CKR_OK;
  }
  return bits == 1024 || bits == 2048 ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

// The card makes RSA keys with the public exponent 65537 only: a template
// that asks for another one is refused, not given that one in its place.
CK_RV check_public_exponent(const CK_ATTRIBUTE* entries, CK_ULONG n) {
  const CK_ATTRIBUTE* entry = template_entry(entries, n, CKA_PUBLIC_EXPONENT);
  if (entry == nullptr) return CKR_OK;
  if (entry->pValue == nullptr) return CKR_TEMPLATE_INCONSISTENT;
  std::span<const CK_BYTE> e(static_cast<const CK_BYTE*>(entry->pValue), entry->ulValueLen);
  while (!e.empty() && e.front() == 0) e = e.subspan(1);
  constexpr CK_BYTE f4[] = {0x01, 0x00, 0x01};
  return std::ranges::equal(e, f4) ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

// What an unwrapping that failed on the wrapped bytes answers: the codes of
// C_UnwrapKey rather than those of the decryption it ran.
CK_RV unwrap_result(CK_RV rv) {
  switch (rv) {
    case CKR_ENCRYPTED_DATA_LEN_RANGE:
    case CKR_DATA_LEN_RANGE: return CKR_WRAPPED_KEY_LEN_RANGE;
    case CKR_ENCRYPTED_DATA_INVALID:
    case CKR_DATA_INVALID: return CKR_WRAPPED_KEY_INVALID;
    default: return rv;
  }
}

}  // namespace

CK_RV pkcs11_session::generate_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR tmpl,
                                   CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  if (mechanism == nullptr || key == nullptr) return CKR_ARGUMENTS_BAD;
  std::unique_ptr<pkcs11_object> built;
  if (CK_RV rv = build_generated_key(handle_, access_level_from_state(state_), CKO_SECRET_KEY,
                                     mechanism->mechanism, tmpl, count, built);
      rv != CKR_OK)
    return rv;
  std::shared_ptr<pkcs11_object> object = std::move(built);
  object->set_ulong(CKA_KEY_GEN_MECHANISM, mechanism->mechanism);

  if (auto expected = generated_type(mechanism->mechanism)) {
    if (const auto* type = object->find_attribute(CKA_KEY_TYPE)) {
      if (type->as_ulong() != *expected) return CKR_TEMPLATE_INCONSISTENT;
    } else {
      object->set_ulong(CKA_KEY_TYPE, *expected);
    }
    if (mechanism->mechanism == CKM_GENERIC_SECRET_KEY_GEN && !object->has_attribute(CKA_VALUE_LEN))
      return CKR_TEMPLATE_INCOMPLETE;
  }

  CK_RV made = CKR_OK;
  auto ctx = create_context(*mechanism, mechanism_use::generate, object, t.mechanisms(), made);
  if (!ctx) return made;
  if (ctx->stores_before_generating()) {
    // The card makes the key under the record the store gives it.
    if (CK_RV rv = t.register_object(object); rv != CKR_OK) return rv;
    if (CK_RV rv = ctx->generate_key(); rv != CKR_OK) {
      (void)t.object_store().remove_stored_object(*object);
      t.objects().unlink(object.get());
      return rv;
    }
  } else {
    // The value first: a token key reaches its card store complete.
    if (CK_RV rv = ctx->generate_key(); rv != CKR_OK) return rv;
    ctx.reset();
    if (CK_RV rv = t.register_object(object); rv != CKR_OK) return rv;
  }
  *key = object->handle();
  return CKR_OK;
}

CK_RV pkcs11_session::generate_key_pair(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR public_tmpl,
                                        CK_ULONG public_count, CK_ATTRIBUTE_PTR private_tmpl, CK_ULONG private_count,
                                        CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) {
  if (mechanism == nullptr || public_key == nullptr || private_key == nullptr) return CKR_ARGUMENTS_BAD;
  if (state_ == CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_WRITE_SO_EXISTS;
  const pkcs11_access_level level = access_level_from_state(state_);
  std::unique_ptr<pkcs11_object> built_public, built_private;
  if (CK_RV rv = build_generated_key(handle_, level, CKO_PUBLIC_KEY, mechanism->mechanism, public_tmpl, public_count,
                                     built_public);
      rv != CKR_OK)
    return rv;
  if (CK_RV rv = build_generated_key(handle_, level, CKO_PRIVATE_KEY, mechanism->mechanism, private_tmpl,
                                     private_count, built_private);
      rv != CKR_OK)
    return rv;
  std::shared_ptr<pkcs11_object> pub = std::move(built_public);
  std::shared_ptr<pkcs11_object> priv = std::move(built_private);
  pub->set_ulong(CKA_KEY_GEN_MECHANISM, mechanism->mechanism);
  priv->set_ulong(CKA_KEY_GEN_MECHANISM, mechanism->mechanism);

  if (CK_RV rv = t.load_containers(); rv != CKR_OK) return rv;
  // Key pairs live on the card only.
  const CK_ATTRIBUTE* token_entry = template_entry(private_tmpl, private_count, CKA_TOKEN);
  if (token_entry == nullptr || token_entry->pValue == nullptr || token_entry->ulValueLen == 0 ||
      *static_cast<const CK_BBOOL*>(token_entry->pValue) != CK_TRUE)
    return CKR_TEMPLATE_INCONSISTENT;
  // The public key's type as its template gives it: CKA_KEY_TYPE, else EC
  // for a template with a curve, else what the object was built with.
  CK_KEY_TYPE public_type = CKK_RSA;
  if (const auto* type = pub->find_attribute(CKA_KEY_TYPE)) public_type = type->as_ulong();
  if (const auto* entry = template_entry(public_tmpl, public_count, CKA_KEY_TYPE))
    public_type = entry_ulong(*entry);
  else if (template_entry(public_tmpl, public_count, CKA_EC_PARAMS) != nullptr)
    public_type = CKK_EC;
  if (public_type == CKK_RSA) {
    if (CK_RV rv = settle_modulus_size(*pub); rv != CKR_OK) return rv;
    if (CK_RV rv = check_public_exponent(public_tmpl, public_count); rv != CKR_OK) return rv;
  }

  CK_RV made = CKR_OK;
  auto ctx = create_context(*mechanism, mechanism_use::generate_pair, nullptr, t.mechanisms(), made);
  if (!ctx) return made;
  // The card fills key files only for a verified PIN, and would keep the
  // container and files a refused generation leaves: ask it first.
  if (t.nobody_logged_in()) return CKR_USER_NOT_LOGGED_IN;
  if (CK_RV rv = ctx->generate_key_pair(*pub, *priv); rv != CKR_OK) return rv;
  ctx.reset();

  // The pair is on the card now: stored objects or nothing.
  CK_RV rv = t.object_store().store_generated_object(pub);
  if (rv == CKR_OK) {
    rv = t.object_store().store_generated_object(priv);
    if (rv != CKR_OK) t.objects().unlink(pub.get());
  }
  if (rv != CKR_OK) {
    if (pkcs11_card_keys* card = t.mechanisms().card_keys()) card->discard_pair(*pub);
    return rv;
  }
  *public_key = pub->handle();
  *private_key = priv->handle();
  return CKR_OK;
}

CK_RV pkcs11_session::wrap_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping_key,
                               CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrapped_len) {
  if (mechanism == nullptr || wrapped_len == nullptr) return CKR_ARGUMENTS_BAD;
  CK_RV rv = CKR_OK;
  auto wrapping = authorised_object(t, wrapping_key, object_use::wrap, rv);
  if (!wrapping) return rv;
  auto target = authorised_object(t, key, object_use::wrapped, rv, wrapping.get());
  if (!target) return rv;

  auto ctx = create_context(*mechanism, mechanism_use::wrap, std::move(wrapping), t.mechanisms(), rv);
  if (!ctx) return rv;
  return ctx->wrap_key(*target, wrapped, wrapped_len);
}

CK_RV pkcs11_session::unwrap_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrapping_key,
                                 CK_BYTE_PTR wrapped, CK_ULONG wrapped_len, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                                 CK_OBJECT_HANDLE_PTR key) {
  if (mechanism == nullptr || key == nullptr || (wrapped == nullptr && wrapped_len != 0) ||
      (tmpl == nullptr && count != 0))
    return CKR_ARGUMENTS_BAD;
  CK_RV rv = CKR_OK;
  auto unwrapping = authorised_object(t, unwrapping_key, object_use::unwrap, rv);
  if (!unwrapping) return rv;

  std::optional<CK_KEY_TYPE> key_type;
  if (const auto* entry = template_entry(tmpl, count, CKA_KEY_TYPE))
    key_type = entry_ulong(*entry);
  else if (template_entry(tmpl, count, CKA_EC_PARAMS) != nullptr)
    key_type = CKK_EC;
  if (!key_type) return CKR_TEMPLATE_INCOMPLETE;
  CK_OBJECT_CLASS cls = *key_type == CKK_RSA ? CKO_PRIVATE_KEY : CKO_SECRET_KEY;
  if (const auto* entry = template_entry(tmpl, count, CKA_CLASS); entry && entry->ulValueLen == sizeof(CK_ULONG))
    cls = entry_ulong(*entry);
  // Unwrapping makes keys: a data object or certificate would take the
  // plaintext past every check its creation has.
  if (cls != CKO_SECRET_KEY && cls != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;

  std::shared_ptr<pkcs11_object> object = build_object(handle_, cls, tmpl, count);
  if (!object) return CKR_TEMPLATE_INCOMPLETE;
  if (rv = template_rules::check_trust(access_level_from_state(state_), tmpl, count); rv != CKR_OK) return rv;
  if (rv = object->verifier()->check_unwrap(tmpl, count); rv != CKR_OK) return rv;
  // Unwrapping creates an object like any creation does.
  if (!object->may_modify(access_level_from_state(state_))) return CKR_SESSION_READ_ONLY;

  // No bytes wrap no key.
  if (wrapped_len == 0) return CKR_WRAPPED_KEY_LEN_RANGE;

  CK_RV made = CKR_OK;
  auto ctx = create_context(*mechanism, mechanism_use::unwrap, std::move(unwrapping), t.mechanisms(), made);
  if (!ctx) return made;
  object->set_ulong(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
  object->set_flag(CKA_LOCAL, false);
  object->set_flag(CKA_ALWAYS_SENSITIVE, false);
  object->set_flag(CKA_NEVER_EXTRACTABLE, false);
  // The template's CKA_EXTRACTABLE (and CKA_SENSITIVE) stand; without one
  // an unwrapped key may leave the token again.
  if (template_entry(tmpl, count, CKA_EXTRACTABLE) == nullptr) object->set_flag(CKA_EXTRACTABLE, true);
  if (rv = ctx->unwrap_key(wrapped, wrapped_len, *object); rv != CKR_OK) return unwrap_result(rv);
  ctx.reset();
  if (object->object_class() == CKO_SECRET_KEY && !secret_value_fits(*object)) {
    // Bytes that decrypt to nothing are no key; a key of a size its type
    // cannot have does not match the template.
    const auto* value = object->find_attribute(CKA_VALUE);
    return value == nullptr || value->length() == 0 ? CKR_WRAPPED_KEY_INVALID : CKR_TEMPLATE_INCONSISTENT;
  }
  if (rv = t.register_object(object); rv != CKR_OK) return rv;
  *key = object->handle();
  return CKR_OK;
}

CK_RV pkcs11_session::derive_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base_key,
                                 CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  if (mechanism == nullptr || key == nullptr || (tmpl == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
  CK_RV rv = CKR_OK;
  auto base = authorised_object(t, base_key, object_use::derive, rv);
  if (!base) return rv;
  // Derivation makes secret keys only, under the template rules of a key
  // made on the token.
  std::shared_ptr<pkcs11_object> object = build_object(handle_, CKO_SECRET_KEY, tmpl, count);
  if (!object) return CKR_TEMPLATE_INCONSISTENT;
  if (rv = template_rules::check_trust(access_level_from_state(state_), tmpl, count); rv != CKR_OK) return rv;
  if (rv = object->verifier()->check_derive(tmpl, count); rv != CKR_OK) return rv;
  if (!object->may_modify(access_level_from_state(state_))) return CKR_SESSION_READ_ONLY;
  // The new key has been as sensitive as the base key was, and as it is.
  const bool always_sensitive = base->is_true(CKA_ALWAYS_SENSITIVE) && object->is_true(CKA_SENSITIVE);
  const bool never_extractable = base->is_true(CKA_NEVER_EXTRACTABLE) && !object->is_true(CKA_EXTRACTABLE);

  auto ctx = create_context(*mechanism, mechanism_use::derive, std::move(base), t.mechanisms(), rv);
  if (!ctx) return rv;
  if (rv = ctx->derive_key(*object); rv != CKR_OK) return rv;
  ctx.reset();
  if (!secret_value_fits(*object)) return CKR_TEMPLATE_INCONSISTENT;
  object->set_flag(CKA_LOCAL, false);
  object->set_ulong(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
  object->set_flag(CKA_ALWAYS_SENSITIVE, always_sensitive);
  object->set_flag(CKA_NEVER_EXTRACTABLE, never_extractable);
  // A token key goes to the card like any other.
  if (rv = t.register_object(object); rv != CKR_OK) return rv;
  *key = object->handle();
  return CKR_OK;
}

}  // namespace vt
