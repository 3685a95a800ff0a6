// Secure messaging with the token: command data encrypted with AES-256-CBC
// (zero IV) and authenticated with AES-CMAC under the device's two session
// keys; responses come back in the same form. The keys come from the P-521
// agreement of zcosapi_devmgr::establish_secure_messaging.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cardos/apdu_record.h"

namespace vt {

// Process-wide secure-messaging flag, 0 at load. Every manager copies it when
// it is made: commands of the 80/84 and 00/04 families then use 0x84 / 0x04
// and go out wrapped. Written only by the sequences that need secure
// messaging (PIN change, unblock, unload; token formatting), under the
// library lock.
extern std::atomic<int> sm_flag;

// Sets sm_flag for one protected command and clears it when the scope ends,
// whatever the command's result.
class sm_flag_scope {
 public:
  explicit sm_flag_scope(int value = 1) { sm_flag = value; }
  ~sm_flag_scope() { sm_flag = 0; }
  sm_flag_scope(const sm_flag_scope&) = delete;
  sm_flag_scope& operator=(const sm_flag_scope&) = delete;
};

// Wraps a command whose class byte has bit 0x04 set: the case becomes
// automatic, the data is padded and encrypted (or becomes 16 zero bytes when
// there is none), and the last 16 data bytes carry the CMAC of the encoded
// header and ciphertext. 0 on success, 1 when the record cannot be encoded.
int sm_wrap(apdu_record& rec, std::span<const std::uint8_t, 32> enc_key,
            std::span<const std::uint8_t, 32> mac_key);

// Checks the MAC of a wrapped response's data part (without the status word),
// decrypts it in place and removes the padding (1 to 16 bytes, each holding
// the padding's length). 0 with `plain_length` set, or SM_TOO_SHORT,
// SM_BAD_MAC, SM_BAD_PADDING.
int sm_unwrap(std::span<std::uint8_t> data, std::span<const std::uint8_t, 32> enc_key,
              std::span<const std::uint8_t, 32> mac_key, std::size_t& plain_length);

}  // namespace vt
