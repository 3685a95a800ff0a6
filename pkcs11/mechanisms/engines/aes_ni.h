#pragma once
// AES on the x86 AES instructions (internal to aes_engine). Round keys are
// (rounds + 1) 16-byte blocks; decryption takes the equivalent-inverse
// schedule. Only to be called when host_cpu().aes is true (x86 builds only).

#include <cstddef>
#include <cstdint>

namespace vt::engines::detail {

constexpr std::size_t aes_max_round_keys_size = 15 * 16;

// Key of 16, 24 or 32 bytes; returns the round count (10, 12, 14).
int aes_ni_expand_key(const std::uint8_t* key, std::size_t key_size, bool for_decryption,
                      std::uint8_t* round_keys) noexcept;

void aes_ni_ecb_encrypt(const std::uint8_t* round_keys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept;
void aes_ni_ecb_decrypt(const std::uint8_t* round_keys, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept;
// `iv` is updated to the last ciphertext block.
void aes_ni_cbc_encrypt(const std::uint8_t* round_keys, int rounds, std::uint8_t* iv,
                        const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) noexcept;
void aes_ni_cbc_decrypt(const std::uint8_t* round_keys, int rounds, std::uint8_t* iv,
                        const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) noexcept;

}  // namespace vt::engines::detail
