/*
 * Runs AES and triple DES over mbed TLS. A private engine keys one of the two contexts from a
 * block_key and transforms single blocks. ecb_crypt and cbc_crypt check the length and loop the
 * engine over whole blocks. CBC chains through the caller's iv buffer, so consecutive calls
 * continue one stream. aes_cmac computes its tag directly through mbed TLS's cipher layer.
 */
#include "simulator/crypto/block_cipher.h"

#include <mbedtls/aes.h>
#include <mbedtls/cmac.h>
#include <mbedtls/des.h>

#include <algorithm>

namespace vtsim {
namespace {

// Encrypts or decrypts one block in place; both contexts are set up by `run`.
class block_engine {
 public:
  // Only the context matching the family is initialised, and the destructor frees that one; an
  // unsupported key length leaves ok_ false.
  block_engine(const block_key& key, bool encrypt) : family_(key.family) {
    if (family_ == cipher_family::aes) {
      mbedtls_aes_init(&aes_);
      if (key.key.size() == 16 || key.key.size() == 24 || key.key.size() == 32) {
        const auto bits = static_cast<unsigned>(key.key.size() * 8);
        ok_ = (encrypt ? mbedtls_aes_setkey_enc(&aes_, key.key.data(), bits)
                       : mbedtls_aes_setkey_dec(&aes_, key.key.data(), bits)) == 0;
      }
      // mode_ matters only for AES; triple DES takes its direction from the key schedule chosen
      // above.
      mode_ = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    } else {
      mbedtls_des3_init(&des3_);
      // A 16-byte key is two-key triple DES, and a 24-byte key is three-key.
      if (key.key.size() == 16) {
        ok_ = (encrypt ? mbedtls_des3_set2key_enc(&des3_, key.key.data())
                       : mbedtls_des3_set2key_dec(&des3_, key.key.data())) == 0;
      } else if (key.key.size() == 24) {
        ok_ = (encrypt ? mbedtls_des3_set3key_enc(&des3_, key.key.data())
                       : mbedtls_des3_set3key_dec(&des3_, key.key.data())) == 0;
      }
    }
  }
  ~block_engine() {
    if (family_ == cipher_family::aes) mbedtls_aes_free(&aes_);
    else mbedtls_des3_free(&des3_);
  }
  block_engine(const block_engine&) = delete;
  block_engine& operator=(const block_engine&) = delete;

  bool ok() const { return ok_; }
  void run(const std::uint8_t* in, std::uint8_t* out) {
    if (family_ == cipher_family::aes) mbedtls_aes_crypt_ecb(&aes_, mode_, in, out);
    else mbedtls_des3_crypt_ecb(&des3_, in, out);
  }

 private:
  cipher_family family_;
  bool ok_ = false;
  int mode_ = 0;
  mbedtls_aes_context aes_{};
  mbedtls_des3_context des3_{};
};

}  // namespace

bool ecb_crypt(const block_key& key, bool encrypt, byte_view in, bytes& out) {
  const std::size_t bs = key.block_size();
  if (in.size() % bs != 0) return false;
  block_engine engine(key, encrypt);
  if (!engine.ok()) return false;
  out.resize(in.size());
  for (std::size_t at = 0; at < in.size(); at += bs) engine.run(in.data() + at, out.data() + at);
  return true;
}

bool cbc_crypt(const block_key& key, bool encrypt, bytes& iv, byte_view in, bytes& out) {
  const std::size_t bs = key.block_size();
  if (in.size() % bs != 0 || iv.size() != bs) return false;
  block_engine engine(key, encrypt);
  if (!engine.ok()) return false;
  out.resize(in.size());
  // 16 bytes holds the larger AES block; triple DES uses only the first 8.
  std::uint8_t block[16];
  for (std::size_t at = 0; at < in.size(); at += bs) {
    if (encrypt) {
      for (std::size_t i = 0; i < bs; ++i) block[i] = static_cast<std::uint8_t>(in[at + i] ^ iv[i]);
      engine.run(block, out.data() + at);
      // When encrypting, the next chaining value is the ciphertext block just produced.
      std::copy_n(out.data() + at, bs, iv.begin());
    } else {
      engine.run(in.data() + at, block);
      for (std::size_t i = 0; i < bs; ++i) out[at + i] = static_cast<std::uint8_t>(block[i] ^ iv[i]);
      // When decrypting, the next chaining value is the input ciphertext block.
      std::copy_n(in.data() + at, bs, iv.begin());
    }
  }
  wipe(block, sizeof block);
  return true;
}

std::array<std::uint8_t, 16> aes_cmac(byte_view key, byte_view message) {
  std::array<std::uint8_t, 16> tag{};
  mbedtls_cipher_type_t type = MBEDTLS_CIPHER_AES_256_ECB;
  // 16 and 24 bytes select AES-128 and AES-192; every other length selects the AES-256 cipher.
  if (key.size() == 16) type = MBEDTLS_CIPHER_AES_128_ECB;
  else if (key.size() == 24) type = MBEDTLS_CIPHER_AES_192_ECB;
  const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(type);
  mbedtls_cipher_cmac(info, key.data(), key.size() * 8, message.data(), message.size(), tag.data());
  return tag;
}

}  // namespace vtsim
