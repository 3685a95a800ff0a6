/*
 * Computes MD5, SHA-1, SHA-256, SHA-384 and SHA-512 digests and HMACs, keeping the running hash in
 * one variant. start chooses by the descriptor's card algorithm: the three SHA-2 cases emplace an
 * own engine or its HMAC, while MD5 and SHA-1 set up the mbed TLS context md_ and record only
 * whether it runs an HMAC. feed and finish_into dispatch on the variant's active member, so they
 * depend on a successful start. release resets md_ and the variant before each start and at
 * destruction. Signing and verification take the same path, with key_'s CKA_VALUE as the HMAC key.
 */
#include "pkcs11/mechanisms/pkcs11_soft_hash_ctx.h"

#include <array>
#include <new>
#include <type_traits>

#include <mbedtls/platform_util.h>

#include "pkcs11/mechanisms/digest_key_derivation.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// The mbed TLS hash of a descriptor; none for the SHA-2 hashes (own engines)
// and for hashes this class does not run.
const mbedtls_md_info_t* md_info(std::uint32_t card_algorithm_id) {
  switch (card_algorithm_id) {
    case card_algorithm::md5: return mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
    case card_algorithm::sha1: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    default: return nullptr;
  }
}

// Starts the own engine (or its HMAC, given a key) in `state`.
template <class Engine, class Mac>
void start_engine(auto& state, typename Engine::variant kind, const pkcs11_object* mac_key,
                  std::span<const CK_BYTE> key) {
  // Only whether mac_key is null matters here; the HMAC type is built from the key bytes and the
  // variant.
  if (mac_key != nullptr)
    state.template emplace<Mac>(key, kind);
  else
    state.template emplace<Engine>(kind);
}

// SHA-512's 64 bytes, the longest output here, size verify_final's buffer.
constexpr std::size_t max_digest = 64;

// Compares without an early exit, so the time taken says nothing about
// where a forged MAC first differs.
bool same_bytes(const CK_BYTE* a, const CK_BYTE* b, std::size_t n) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

pkcs11_soft_hash_ctx::pkcs11_soft_hash_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key)
    : pkcs11_key_ctx(mechanism), key_(std::move(key)), algo_(pkcs11_algo::build(mechanism.mechanism, key_.get())) {
  mbedtls_md_init(&md_);
}

pkcs11_soft_hash_ctx::~pkcs11_soft_hash_ctx() { release(); }

void pkcs11_soft_hash_ctx::release() {
  mbedtls_md_free(&md_);  // nothing to free unless a set-up ran
  // Re-initialising leaves md_ ready for a new mbedtls_md_setup and harmless to free again.
  mbedtls_md_init(&md_);
  state_.emplace<std::monostate>();
}

CK_RV pkcs11_soft_hash_ctx::start(const pkcs11_object* mac_key) {
  // Every start first drops whatever hash ran before, so a repeated init starts clean.
  release();
  std::span<const CK_BYTE> key;
  if (mac_key != nullptr) {
    const auto* record = mac_key->find_attribute(CKA_VALUE);
    if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    // key views the attribute's bytes inside the object; nothing is copied here.
    key = record->bytes();
  }
  using sha256 = engines::sha256_engine;
  using sha512 = engines::sha512_engine;
  switch (algo_.card_algorithm_id) {
    case card_algorithm::sha256:
      start_engine<sha256, engines::hmac_sha256>(state_, sha256::variant::sha256, mac_key, key);
      return CKR_OK;
    case card_algorithm::sha384:
      start_engine<sha512, engines::hmac_sha512>(state_, sha512::variant::sha384, mac_key, key);
      return CKR_OK;
    case card_algorithm::sha512:
      start_engine<sha512, engines::hmac_sha512>(state_, sha512::variant::sha512, mac_key, key);
      return CKR_OK;
    default: break;
  }
  // Only MD5 and SHA-1 reach mbed TLS; any other descriptor is refused with state_ left empty.
  const mbedtls_md_info_t* info = md_info(algo_.card_algorithm_id);
  if (info == nullptr) return CKR_MECHANISM_INVALID;
  const bool hmac = mac_key != nullptr;
  // Its only failure for a known digest is an allocation failure, which
  // the export frame reports as CKR_HOST_MEMORY.
  if (mbedtls_md_setup(&md_, info, hmac ? 1 : 0) != 0) throw std::bad_alloc();
  const int err = hmac ? mbedtls_md_hmac_starts(&md_, key.data(), key.size()) : mbedtls_md_starts(&md_);
  // state_ stays empty on failure, so later feeds answer not initialized; md_ is freed by the next
  // release.
  if (err != 0) return CKR_FUNCTION_FAILED;
  state_.emplace<md_state>(md_state{hmac});
  return CKR_OK;
}

CK_RV pkcs11_soft_hash_ctx::feed(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  // A zero-length part is a no-op, even with a null pointer.
  if (part_len == 0) return CKR_OK;
  const std::span<const CK_BYTE> bytes(part, part_len);
  return std::visit(
      [&]<class State>(State& running) -> CK_RV {
        if constexpr (std::is_same_v<State, std::monostate>) {
          return CKR_OPERATION_NOT_INITIALIZED;
        } else if constexpr (std::is_same_v<State, md_state>) {
          const int err =
              running.hmac ? mbedtls_md_hmac_update(&md_, part, part_len) : mbedtls_md_update(&md_, part, part_len);
          return err == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
        } else {
          running.update(bytes);
          return CKR_OK;
        }
      },
      state_);
}

void pkcs11_soft_hash_ctx::finish_into(CK_BYTE* out) {
  // out must hold digest_length bytes; an empty state_ writes nothing.
  const std::span<CK_BYTE> to(out, algo_.digest_length);
  std::visit(
      [&]<class State>(State& running) {
        if constexpr (std::is_same_v<State, md_state>) {
          if (running.hmac)
            mbedtls_md_hmac_finish(&md_, out);
          else
            mbedtls_md_finish(&md_, out);
        } else if constexpr (!std::is_same_v<State, std::monostate>) {
          running.final(to);
        }
      },
      state_);
}

CK_RV pkcs11_soft_hash_ctx::digest_init() {
  if (CK_RV rv = start(nullptr); rv != CKR_OK) return rv;
  // The base is marked started only after the hash is set up.
  pkcs11_key_ctx::start();
  return CKR_OK;
}

CK_RV pkcs11_soft_hash_ctx::digest_update(const CK_BYTE* part, CK_ULONG part_len) { return feed(part, part_len); }

CK_RV pkcs11_soft_hash_ctx::digest_final(CK_BYTE* out, CK_ULONG* out_len) {
  return fixed_size_final(out, out_len, algo_.digest_length, [this](CK_BYTE* to) { finish_into(to); });
}

CK_RV pkcs11_soft_hash_ctx::digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  return digest_in_one(data, data_len, out, out_len, algo_.digest_length);
}

CK_RV pkcs11_soft_hash_ctx::mac_init() {
  // Without a key object there is no HMAC, and start is not reached.
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (CK_RV rv = start(key_.get()); rv != CKR_OK) return rv;
  pkcs11_key_ctx::start();
  return CKR_OK;
}

CK_RV pkcs11_soft_hash_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  return digest_final(signature, signature_len);
}

CK_RV pkcs11_soft_hash_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (signature == nullptr) return CKR_ARGUMENTS_BAD;
  std::array<CK_BYTE, max_digest> mac{};
  finish_into(mac.data());
  // The length test comes first, so same_bytes never reads past the caller's MAC: a 20-byte MAC
  // checked against a 32-byte HMAC is invalid without any compare.
  const bool ok = signature_len == algo_.digest_length &&
                  same_bytes(mac.data(), signature, algo_.digest_length);
  // The computed MAC is wiped whatever the outcome.
  mbedtls_platform_zeroize(mac.data(), mac.size());
  if (!ok) return CKR_SIGNATURE_INVALID;
  finish();
  return CKR_OK;
}

CK_RV pkcs11_soft_hash_ctx::derive_key(pkcs11_object& new_key) {
  return derive_key_by_digest(*this, key_.get(), new_key);
}

}  // namespace vt
