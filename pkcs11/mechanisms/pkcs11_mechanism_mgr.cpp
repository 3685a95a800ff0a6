/*
 * Builds a token's mechanism list from the shared table and answers C_GetMechanismList and
 * C_GetMechanismInfo from it; fill() copies the rows that both queries then read.
 */
#include <memory>

#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"

#include "pkcs11/mechanisms/pkcs11_mechanism_table.h"

namespace vt {

CK_RV pkcs11_mechanism_mgr::fill() {
  // Only the type, key sizes and flags are kept; the serving columns stay in the table for the
  // context factory.
  for (const mechanism_row& r : mechanism_rows())
    entries_.append(std::make_unique<pkcs11_mechanism>(r.type, r.min_key_size, r.max_key_size, r.flags));
  return CKR_OK;
}

CK_RV pkcs11_mechanism_mgr::get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR ulCount) const {
  if (ulCount == nullptr) return CKR_ARGUMENTS_BAD;
  const auto n = static_cast<CK_ULONG>(entries_.size());
  if (list == nullptr) {
    *ulCount = n;
    return CKR_OK;
  }
  // The caller's room is read before *ulCount is overwritten with the real count, so a four-slot
  // list against a longer list returns CKR_BUFFER_TOO_SMALL with the full count and writes no
  // entries.
  const CK_ULONG room = *ulCount;
  *ulCount = n;
  if (room < n) return CKR_BUFFER_TOO_SMALL;
  for (const auto& entry : entries_) *list++ = entry.type;
  return CKR_OK;
}

CK_RV pkcs11_mechanism_mgr::get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) const {
  const auto* entry = entries_.find_if([type](const pkcs11_mechanism& m) { return m.type == type; });
  if (entry == nullptr) return CKR_MECHANISM_INVALID;
  info.ulMinKeySize = entry->ulMinKeySize;
  info.ulMaxKeySize = entry->ulMaxKeySize;
  info.flags = entry->flags;
  return CKR_OK;
}

}  // namespace vt
