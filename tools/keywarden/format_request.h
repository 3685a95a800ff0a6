// token_format's parameters turned into the module's M_FORMAT_INFO, with the
// policy checks that come before anything is sent to the token.
#pragma once

#include "pkcs11/pkcs11_ext.h"
#include "tools/keywarden/keywarden.h"

namespace vt::keywarden {

// Policy byte positions in kw_format_params::policy.
namespace policy {
inline constexpr int USER_TRIES = 0, SO_TRIES = 1, SO_MIN = 2, SO_MAX = 3, USER_MIN = 4, USER_MAX = 5;
// A PIN's retry counter is reported in the low nibble of a 0x63Cx status
// word, and a limit of 0 would block the PIN from the start.
inline constexpr int MIN_TRIES = 1, MAX_TRIES = 15;
}  // namespace policy

// The module keeps the card's FIPS mode and sends the final configuration
// command with switch 0, as C_InitToken does.
inline constexpr CK_BYTE KEEP_FIPS_MODE = 0xFF;
inline constexpr CK_BYTE CD_SWITCH = 0;

// Fills `out` from `params`: KW_OK, KW_ERR_ARGUMENTS for malformed policy
// bytes, KW_ERR_POLICY for a PIN whose length they do not allow. Text fields
// are copied up to their first zero byte and zero-filled after it.
kw_status to_format_info(const kw_format_params& params, M_FORMAT_INFO& out);

}  // namespace vt::keywarden
