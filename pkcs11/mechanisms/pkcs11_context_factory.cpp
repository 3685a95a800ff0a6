#include "pkcs11/mechanisms/pkcs11_context_factory.h"

#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// The code for a key the mechanism does not take, by the key's role.
CK_RV key_type_refusal(mechanism_use use) {
  switch (use) {
    case mechanism_use::wrap: return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    case mechanism_use::unwrap: return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    default: return CKR_KEY_TYPE_INCONSISTENT;
  }
}

bool takes(const mechanism_row& r, const pkcs11_object& key) {
  const auto* type = key.find_attribute(CKA_KEY_TYPE);
  if (type == nullptr || !r.key_type) return true;
  return type->as_ulong() == *r.key_type || (r.also_takes && type->as_ulong() == *r.also_takes);
}

std::unique_ptr<pkcs11_key_ctx> make_for(const mechanism_row& r, const CK_MECHANISM& mechanism,
                                         std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host& host) {
  if (r.card_backed && host.card_keys() == nullptr) return nullptr;
  if (r.fips_refused) {
    bool fips = true;
    if (host.read_fips_mode(fips) != CKR_OK || fips) return nullptr;
  }
  if (r.session_keys_only && key && key->is_true(CKA_TOKEN)) return nullptr;
  // Keys loaded without a type learn it from their first use; a key that
  // has one keeps it.
  if (r.key_type && key && !key->has_attribute(CKA_KEY_TYPE)) key->set_ulong(CKA_KEY_TYPE, *r.key_type);
  return r.make(mechanism, std::move(key), host);
}

}  // namespace

std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, mechanism_use use,
                                               std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host& host,
                                               CK_RV& rv) {
  rv = CKR_MECHANISM_INVALID;
  const mechanism_row* r = find_mechanism(mechanism.mechanism);
  if (r == nullptr || (r->flags & flag_of(use)) == 0) return nullptr;
  // A generation's key is the new one: its template's type is the
  // generation's to judge.
  if (key && use != mechanism_use::generate && !takes(*r, *key)) {
    rv = key_type_refusal(use);
    return nullptr;
  }
  auto ctx = make_for(*r, mechanism, std::move(key), host);
  if (ctx) rv = CKR_OK;
  return ctx;
}

std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                               pkcs11_mechanism_host& host) {
  const mechanism_row* r = find_mechanism(mechanism.mechanism);
  return r == nullptr ? nullptr : make_for(*r, mechanism, std::move(key), host);
}

CK_RV check_mechanism_parameter(const CK_MECHANISM& mechanism) {
  // RC2 and RC4 have no block-cipher descriptor, so their parameters pass.
  const pkcs11_algo algo = pkcs11_algo::build(mechanism.mechanism);
  if (algo.kind != pkcs11_algo::block_cipher) return CKR_OK;
  // CBC needs the caller's IV: one made up here would be the same for every
  // message under the key.
  if (algo.chained && mechanism.pParameter == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  if (mechanism.pParameter != nullptr && mechanism.ulParameterLen != algo.block_size)
    return CKR_MECHANISM_PARAM_INVALID;
  return CKR_OK;
}

}  // namespace vt
