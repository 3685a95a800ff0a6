// Results of the card command layer. A manager method, sequence or device
// function answers a 32-bit value: 0, one of the small codes below, or the
// card's ISO 7816-4 status word passed up unchanged.
#pragma once

#include <cstdint>

namespace vt {

using card_result = std::uint32_t;

inline constexpr card_result CARD_OK = 0;
// Device not registered, secure-messaging wrapping failed, or the send failed.
inline constexpr card_result CARD_NOT_SENT = 1;
// Encoding failed, or the response was missing or shorter than two bytes.
inline constexpr card_result CARD_NO_RESPONSE = 2;
// Secure-messaging unwrapping failed, or the response could not be split.
inline constexpr card_result CARD_SM_FAILURE = 0x8005;
// The card answered 0x9000 but its data had the wrong size.
inline constexpr card_result CARD_WRONG_SIZE = 0x9000;

inline constexpr std::uint32_t SW_SUCCESS = 0x9000;
inline constexpr std::uint32_t SW_AUTH_BLOCKED = 0x6983;
inline constexpr std::uint32_t SW_SECURITY_NOT_SATISFIED = 0x6982;
inline constexpr std::uint32_t SW_FILE_NOT_FOUND = 0x6A82;
inline constexpr std::uint32_t SW_FILE_EXISTS = 0x6A89;

// Internal codes of the encoder and the unwrapping step; they never leave the
// protocol object.
inline constexpr int APDU_BAD_RECORD = -1300;
inline constexpr int APDU_BUFFER_TOO_SMALL = -1303;
inline constexpr int SM_TOO_SHORT = -1305;
inline constexpr int SM_BAD_PADDING = -1600;
inline constexpr int SM_BAD_MAC = -1612;

}  // namespace vt
