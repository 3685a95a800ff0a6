/*
 * Answers the operation contexts' questions about the token and serves its mechanism queries. The
 * table is filled once, at construction. The FIPS mode is read from a card data item on first use
 * and kept until forget_card clears it.
 */
#include <array>
#include <cstdint>

#include "pkcs11/slots/pkcs11_token_mechanisms.h"

#include "pkcs11/slots/card_data_items.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

pkcs11_token_mechanisms::pkcs11_token_mechanisms(pkcs11_token& token) : token_(token), card_keys_(token) {
  table_.fill();
}

CK_RV pkcs11_token_mechanisms::read_fips_mode(bool& on) {
  if (!fips_) {
    std::array<std::uint8_t, 16> item{};
    std::size_t length = 0;
    if (CK_RV rv = token_.read_data_item(data_item::FIPS_MODE, item, length); rv != CKR_OK) return rv;
    // A read that returns no bytes gives no mode, so it is a device error rather than FIPS off.
    if (length == 0) return CKR_DEVICE_ERROR;
    // Only a first byte of exactly 1 means on; any other value means off.
    fips_ = item[0] == 1;
  }
  on = *fips_;
  return CKR_OK;
}

CK_RV pkcs11_token_mechanisms::generate_random(std::span<CK_BYTE> out) {
  return token_.generate_random(out.data(), static_cast<CK_ULONG>(out.size()));
}

// The token's servers of the mechanism queries: no card contact, no login.

CK_RV pkcs11_token::get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  return mechanisms_.table().get_mechanism_list(list, count);
}

CK_RV pkcs11_token::get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) {
  return mechanisms_.table().get_mechanism_info(type, info);
}

}  // namespace vt
