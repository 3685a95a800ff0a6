// One record of "contInfo" (566 bytes, record i at 566 * i, same index as
// "cmapfile"): a magic, the CKA_ID of each key pair, the certificate-present
// bytes and the metadata of the container's keys and certificates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/storage/cert_info.h"
#include "pkcs11/storage/key_info.h"

namespace vt {

struct container_info_record {
  static constexpr std::size_t SIZE = 566;
  static constexpr std::size_t ID_FIELD = 64;
  static constexpr std::array<std::uint8_t, 4> MAGIC{0x32, 0x6E, 0x6F, 0x63};  // "2noc"
  // Where the two key_info of a key pair start (public, then private).
  static constexpr std::size_t SIGNATURE_KEYS_AT = 136;
  static constexpr std::size_t EXCHANGE_KEYS_AT = 351;

  std::array<std::uint8_t, 4> magic{};
  std::array<std::uint8_t, ID_FIELD> signature_id{};
  std::uint8_t signature_id_length = 0;
  std::array<std::uint8_t, ID_FIELD> exchange_id{};
  std::uint8_t exchange_id_length = 0;
  std::uint8_t signature_cert_present = 0;
  std::uint8_t exchange_cert_present = 0;
  key_info signature_public;
  key_info signature_private;
  cert_info signature_cert;
  key_info exchange_public;
  key_info exchange_private;
  cert_info exchange_cert;

  // All zero except the magic and the default flag words.
  static container_info_record make_default();
  [[nodiscard]] bool has_magic() const { return magic == MAGIC; }

  // The parts of key spec 1 (exchange) or 2 (signature); any other key spec
  // selects the signature parts.
  key_info& public_key(unsigned key_spec);
  key_info& private_key(unsigned key_spec);
  cert_info& certificate(unsigned key_spec);
  std::uint8_t& cert_present(unsigned key_spec);
  [[nodiscard]] const key_info& public_key(unsigned key_spec) const;
  [[nodiscard]] const key_info& private_key(unsigned key_spec) const;
  [[nodiscard]] const cert_info& certificate(unsigned key_spec) const;
  [[nodiscard]] bool has_cert(unsigned key_spec) const;

  // The stored CKA_ID of a key pair (length clamped to the field), and its
  // replacement cut to 64 bytes.
  [[nodiscard]] std::span<const std::uint8_t> id(unsigned key_spec) const;
  void set_id(unsigned key_spec, std::span<const std::uint8_t> id_bytes);

  // Zeroes the public and private key_info of a key pair.
  void clear_keys(unsigned key_spec);

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static container_info_record decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
