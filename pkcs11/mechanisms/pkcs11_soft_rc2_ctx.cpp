/*
 * Runs RC2 for the block-cipher base: set_key takes the effective key bits, and for the CBC modes
 * also the IV, from the mechanism parameter and keys the engine. process then ciphers block by
 * block and does the CBC chaining itself with the value iv() gives.
 */
#include <cstring>

#include "pkcs11/mechanisms/pkcs11_soft_rc2_ctx.h"

namespace vt {

namespace {

// CK_RC2_CBC_PARAMS as the interface defines it.
struct rc2_cbc_params {
  CK_ULONG ulEffectiveBits;
  CK_BYTE iv[8];
};

}  // namespace

pkcs11_soft_rc2_ctx::pkcs11_soft_rc2_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                         pkcs11_mechanism_host* host)
    : pkcs11_soft_block_cipher_ctx(mechanism, std::move(key), host,
                                   {CKM_RC2_ECB, CKM_RC2_CBC, CKM_RC2_CBC_PAD},
                                   engines::rc2_engine::block_size, {std::nullopt, {}}) {}

// The direction is unused: the one engine schedule serves both encrypt_block and decrypt_block.
CK_RV pkcs11_soft_rc2_ctx::set_key(bool, std::span<const CK_BYTE> key) {
  const auto& m = mechanism();
  CK_ULONG effective_bits = 0;
  if (cipher_mode() == mode::ecb) {
    if (m.pParameter != nullptr) {
      // The ECB parameter is optional; without it effective_bits stays 0.
      if (m.ulParameterLen != sizeof(CK_ULONG)) return CKR_MECHANISM_PARAM_INVALID;
      std::memcpy(&effective_bits, m.pParameter, sizeof effective_bits);
    }
  } else {
    // The IV travels in the parameter record; there is none without it.
    if (m.pParameter == nullptr || m.ulParameterLen != sizeof(rc2_cbc_params)) return CKR_MECHANISM_PARAM_INVALID;
    rc2_cbc_params p;
    // memcpy avoids reading the record through a possibly misaligned pointer.
    std::memcpy(&p, m.pParameter, sizeof p);
    effective_bits = p.ulEffectiveBits;
    std::memcpy(iv().data(), p.iv, sizeof p.iv);
  }
  // A key the engine rejects is reported as a size error.
  return engine_.init(key, effective_bits) ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

void pkcs11_soft_rc2_ctx::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  constexpr std::size_t b = engines::rc2_engine::block_size;
  for (std::size_t i = 0; i < length; i += b) {
    std::span<const std::uint8_t, b> src(in + i, b);
    std::span<std::uint8_t, b> dst(out + i, b);
    if (cipher_mode() == mode::ecb) {
      encrypting() ? engine_.encrypt_block(src, dst) : engine_.decrypt_block(src, dst);
      continue;
    }
    auto chain = iv();
    if (encrypting()) {
      std::uint8_t x[b];
      // CBC encryption: XOR the plaintext with the chain, then encrypt; the ciphertext becomes the
      // next chain.
      for (std::size_t j = 0; j < b; ++j) x[j] = src[j] ^ chain[j];
      engine_.encrypt_block(std::span<const std::uint8_t, b>(x, b), dst);
      std::memcpy(chain.data(), dst.data(), b);
    } else {
      std::uint8_t c[b];  // the input block, before an in-place output overwrites it
      std::memcpy(c, src.data(), b);
      // CBC decryption: decrypt, XOR with the chain, then the saved input block becomes the next
      // chain.
      engine_.decrypt_block(src, dst);
      for (std::size_t j = 0; j < b; ++j) dst[j] ^= chain[j];
      std::memcpy(chain.data(), c, b);
    }
  }
}

}  // namespace vt
