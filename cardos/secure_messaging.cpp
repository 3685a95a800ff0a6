/*
 * Wraps outgoing commands and unwraps card responses for secure messaging, holding no state
 * between calls. sm_wrap encrypts the record's data in place and encodes the record once to fix
 * the header form. It then fills the trailing 16-byte slot with a CMAC over that header and the
 * ciphertext. sm_unwrap checks the trailing MAC over everything before it, then decrypts and
 * strips the padding in place.
 */
#include "cardos/secure_messaging.h"

#include <array>
#include <vector>

#include "cardos/card_bytes.h"
#include "cardos/card_crypto.h"
#include "cardos/card_result.h"

namespace vt {

std::atomic<int> sm_flag{0};

namespace {

constexpr std::size_t MAC_SIZE = 16;
constexpr std::size_t SCRATCH_SIZE = 8192;

// A wrapped command always carries data, at least the MAC slot, so every form of case 1 or 3
// becomes 3 auto; all other cases, including 2, become 4 auto.
int automatic_case(int c) {
  switch (c) {
    case APDU_CASE_1:
    case APDU_CASE_3:
    case APDU_CASE_3_EXT:
    case APDU_CASE_3_AUTO:
      return APDU_CASE_3_AUTO;
    default:
      return APDU_CASE_4_AUTO;
  }
}

// Constant-time comparison of two MACs.
bool same_mac(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Both spans must hold at least MAC_SIZE bytes; all 16 are read whatever the first difference.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < MAC_SIZE; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int sm_wrap(apdu_record& rec, std::span<const std::uint8_t, 32> enc_key,
            std::span<const std::uint8_t, 32> mac_key) {
  // Lc must match the data here, because the data is replaced by its wrapped form below.
  if (rec.lc != rec.data.size()) return 1;
  rec.apdu_case = automatic_case(rec.apdu_case);

  std::vector<std::uint8_t> wrapped;
  std::size_t mac_input_data = 0;  // ciphertext bytes covered by the MAC
  if (rec.data.empty()) {
    wrapped.assign(MAC_SIZE, 0);
  } else {
    // Always 1 to 16 bytes. For example, 20 bytes of data get 12 bytes of 0x0C and 16 bytes get a
    // full block of 0x10; either way 32 bytes are encrypted, 48 with the MAC slot.
    const std::size_t pad = AES_BLOCK - rec.data.size() % AES_BLOCK;
    wrapped.reserve(rec.data.size() + pad + MAC_SIZE);
    wrapped = rec.data;
    wrapped.insert(wrapped.end(), pad, static_cast<std::uint8_t>(pad));
    if (aes256_cbc_encrypt(enc_key, wrapped) != 0) {
      wipe(wrapped);
      return 1;
    }
    // The MAC covers only the ciphertext; the zero bytes appended next are the slot the CMAC is
    // later copied into.
    mac_input_data = wrapped.size();
    wrapped.insert(wrapped.end(), MAC_SIZE, 0);
  }
  rec.set_data(std::move(wrapped));

  // Encoding once fixes the case and so the header form the MAC covers.
  std::vector<std::uint8_t> scratch(SCRATCH_SIZE);
  std::size_t encoded = 0;
  if (encode_apdu(rec, scratch, encoded) != 0) return 1;
  // With case bit 0x10 set, the header the MAC covers is taken as 7 bytes, else 5; for empty data
  // the MAC covers the header alone.
  const bool extended = (rec.apdu_case & 0x10) != 0;
  const std::size_t header = extended ? 7 : 5;

  std::array<std::uint8_t, MAC_SIZE> mac{};
  if (aes256_cmac(mac_key, std::span(scratch).first(header + mac_input_data), mac) != 0) return 1;
  std::copy(mac.begin(), mac.end(), rec.data.end() - MAC_SIZE);
  return 0;
}

int sm_unwrap(std::span<std::uint8_t> data, std::span<const std::uint8_t, 32> enc_key,
              std::span<const std::uint8_t, 32> mac_key, std::size_t& plain_length) {
  if (data.size() < MAC_SIZE) return SM_TOO_SHORT;
  auto body = data.first(data.size() - MAC_SIZE);
  std::array<std::uint8_t, MAC_SIZE> mac{};
  if (aes256_cmac(mac_key, body, mac) != 0) return SM_BAD_MAC;
  if (!same_mac(mac, data.last(MAC_SIZE))) return SM_BAD_MAC;
  if (body.size() % AES_BLOCK != 0) return SM_BAD_PADDING;
  if (aes256_cbc_decrypt(enc_key, body) != 0) return SM_BAD_PADDING;
  if (body.empty()) {
    plain_length = 0;
    return 0;
  }
  // The card pads with 1 to 16 bytes of that value: a last byte of 0 is no
  // padding at all and would let an unpadded (truncated) plaintext through.
  const std::uint8_t v = body.back();
  if (v == 0 || v > AES_BLOCK) return SM_BAD_PADDING;
  // The body is a non-empty multiple of 16, so it holds at least v bytes. For example, 32 bytes
  // ending in 0x05 check the last five and give plain_length 27.
  for (std::size_t i = body.size() - v; i < body.size(); ++i)
    if (body[i] != v) return SM_BAD_PADDING;
  plain_length = body.size() - v;
  return 0;
}

}  // namespace vt
