/*
 * Adapts AES to the shared block cipher base by naming the three AES mode mechanisms and the
 * engine's block size, keying the engine for each direction, and running ECB or CBC over whole
 * blocks.
 */
#include <array>

#include "pkcs11/mechanisms/pkcs11_soft_aes_ctx.h"

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {
// These are the byte lengths that AES key generation may produce.
constexpr std::array<CK_ULONG, 3> aes_key_sizes{16, 24, 32};
}

pkcs11_soft_aes_ctx::pkcs11_soft_aes_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                         pkcs11_mechanism_host* host)
    : pkcs11_soft_block_cipher_ctx(mechanism, std::move(key), host,
                                   {CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD},
                                   engines::aes_engine::block_size, {std::nullopt, aes_key_sizes}) {}

CK_RV pkcs11_soft_aes_ctx::set_key(bool encrypting, std::span<const CK_BYTE> key) {
  using dir = engines::aes_engine::direction;
  // A key value the engine rejects, such as 20 bytes, becomes CKR_KEY_SIZE_RANGE.
  return engine_.init(encrypting ? dir::encrypt : dir::decrypt, key) ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

void pkcs11_soft_aes_ctx::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  const std::span<const std::uint8_t> src(in, length);
  const std::span<std::uint8_t> dst(out, length);
  // CBC_PAD runs as plain CBC here because the base class adds and strips the padding.
  if (cipher_mode() == mode::ecb)
    engine_.ecb(src, dst);
  else
    engine_.cbc(iv().first<engines::aes_engine::block_size>(), src, dst);
}

CK_RV pkcs11_soft_aes_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  // Private keys are refused for wrapping, but unwrapping through unwrap_value can still build an
  // RSA private key from DER.
  if (key.object_class() == CKO_PRIVATE_KEY) return CKR_FUNCTION_NOT_SUPPORTED;
  return wrap_value(key, out, out_len);
}

CK_RV pkcs11_soft_aes_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) {
  return unwrap_value(wrapped, wrapped_len, new_key);
}

}  // namespace vt
