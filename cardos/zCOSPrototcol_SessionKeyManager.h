// Command builders and response decoders of the session-key commands. The
// cipher commands ("SymCryptInit" and the update and final steps) have the
// fixed class 0x80 and are never wrapped.
#pragma once

#include <cstdint>
#include <span>

#include "cardos/p521_agreement.h"
#include "cardos/zCOSProtocol_Base.h"

namespace vt {

inline constexpr std::size_t PARTY_INFO_MAX = 512;

// Instruction bytes of the cipher steps.
inline constexpr std::uint8_t INS_SYM_ENCRYPT_UPDATE = 0x64;
inline constexpr std::uint8_t INS_SYM_ENCRYPT_FINAL = 0x65;
inline constexpr std::uint8_t INS_SYM_DECRYPT_UPDATE = 0x66;
inline constexpr std::uint8_t INS_SYM_DECRYPT_FINAL = 0x67;

class zCOSPrototcol_SessionKeyManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_session_kas_card();
  // At least 148 bytes: a 32-bit value, then the card's public-key blob.
  bool parse_kas_card(std::uint32_t& value, ec_blob& card_blob);
  // More than 512 bytes of party information fail the build (result 2).
  card_result build_session_kas_host(std::uint32_t algorithm, std::span<const std::uint8_t> party_info,
                                     const ec_blob& host_blob);
  card_result build_gen_session_key(std::uint8_t key, std::uint32_t algorithm);
  card_result build_sym_import_session_key(std::uint8_t key, std::uint32_t algorithm,
                                           std::span<const std::uint8_t> key_bytes);
  // Without an IV the command has no data (case 1).
  card_result build_sym_crypt_init(std::uint8_t key, std::uint8_t mode, std::span<const std::uint8_t> iv);
  card_result build_sym_update(std::uint8_t ins, std::span<const std::uint8_t> data);
  // Without data the final step is a case-2 command.
  card_result build_sym_final(std::uint8_t ins, std::span<const std::uint8_t> data);
  card_result build_save_session(std::uint8_t key_slot, std::uint8_t index);
  card_result build_load_session(std::uint8_t key_slot, std::uint8_t index);
};

}  // namespace vt
