// pkcs11_soft_block_cipher_ctx: what the software block ciphers (AES, DES,
// triple DES, RC2) share: ECB, CBC and CBC with PKCS#7 padding over a key
// read from the key object, partial blocks kept between update calls, the
// last block held back while decrypting with padding, and the size rules of
// the single-part calls. The cipher classes supply the key schedule and the
// block processing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "pkcs11/mechanisms/op_buffer.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/secret_key_generation.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;

class pkcs11_soft_block_cipher_ctx : public pkcs11_key_ctx {
 public:
  enum class mode : std::uint8_t { ecb, cbc, cbc_pad };
  static constexpr std::size_t max_block_size = 16;

  CK_RV encrypt_init() override { return cipher_init(true); }
  CK_RV decrypt_init() override { return cipher_init(false); }
  CK_RV encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV generate_key() override;

 protected:
  // The class's mechanisms of the three modes; any other one it cannot cipher with.
  struct mode_mechanisms {
    CK_MECHANISM_TYPE ecb;
    CK_MECHANISM_TYPE cbc;
    CK_MECHANISM_TYPE cbc_pad;
  };

  pkcs11_soft_block_cipher_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                               pkcs11_mechanism_host* host, mode_mechanisms mechanisms, std::size_t block_size,
                               secret_key_lengths generated);

  // Key schedule for the direction, and parameters of the class's own.
  virtual CK_RV set_key(bool encrypting, std::span<const CK_BYTE> key) = 0;
  // The CBC starting value from the mechanism parameter, which must be
  // exactly one block.
  virtual CK_RV load_iv();
  // Processes whole blocks in the direction and mode set up; CBC chains
  // through iv(). `in` and `out` are the same or do not overlap.
  virtual void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) = 0;

  // Wrapping with this cipher (AES, triple DES): the key's value encrypted.
  CK_RV wrap_value(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len);
  // Unwrapping: the bytes decrypted and set on the new object by its class.
  CK_RV unwrap_value(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key);

  [[nodiscard]] std::span<std::uint8_t> iv() { return std::span(iv_).first(block_size_); }
  [[nodiscard]] mode cipher_mode() const { return mode_; }
  [[nodiscard]] bool encrypting() const { return encrypting_; }

 private:
  [[nodiscard]] std::optional<mode> mode_of(CK_MECHANISM_TYPE type) const;
  CK_RV cipher_init(bool encrypting);
  CK_RV update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len, bool hold_back);
  // Ciphers the first `n` bytes of buffered ++ input into out; the rest of
  // the input is buffered.
  void run(const CK_BYTE* part, std::size_t part_len, CK_BYTE* out, std::size_t n);
  // The length padded ciphertext (whole blocks, at least one, continuing
  // the chain where it stands) decrypts to, from its last block alone; the
  // cipher state is left as it was. nullopt for bad padding.
  std::optional<std::size_t> unpadded_length(std::span<const std::uint8_t> cipher);

  std::shared_ptr<pkcs11_object> key_;
  pkcs11_mechanism_host* host_;
  mode_mechanisms mechanisms_;
  std::size_t block_size_;
  secret_key_lengths generated_;
  op_buffer pending_;
  std::array<std::uint8_t, max_block_size> iv_{};
  mode mode_ = mode::ecb;
  bool encrypting_ = true;
};

}  // namespace vt
