#include "pkcs11/slots/pkcs11_token_mgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace vt {
namespace {

// The slot list without tokenPresent is a fixed set of virtual slots.
constexpr CK_ULONG virtual_slot_count = 4;

void blank_padded(CK_UTF8CHAR* field, std::size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text, std::min(size, std::strlen(text)));
}

}  // namespace

pkcs11_token_mgr::~pkcs11_token_mgr() = default;

pkcs11_token* pkcs11_token_mgr::find(CK_SLOT_ID slot) const {
  return tokens_.find_if([slot](const pkcs11_token& t) { return t.slot_id() == slot; });
}

pkcs11_token* pkcs11_token_mgr::add(std::unique_ptr<pkcs11_token> token) {
  return tokens_.append(std::move(token));
}

void pkcs11_token_mgr::clear() { tokens_.clear(); }

void pkcs11_token_mgr::forget_all() noexcept {
  // Deliberately leaked: these are the child's copies of the parent's tokens.
  auto* abandoned = new (std::nothrow) pkcs11_node_list<pkcs11_token>(std::move(tokens_));
  (void)abandoned;
  tokens_ = pkcs11_node_list<pkcs11_token>();
}

CK_ULONG pkcs11_token_mgr::enumerate() { return static_cast<CK_ULONG>(tokens_.size()); }

CK_RV pkcs11_token_mgr::get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR list,
                                      CK_ULONG_PTR count) {
  if (tokens_.empty()) enumerate();

  if (!token_present) {
    CK_ULONG wanted = *count;
    *count = virtual_slot_count;
    if (!list) return CKR_OK;
    if (wanted < virtual_slot_count) return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; i < virtual_slot_count; ++i) list[i] = i;
    return CKR_OK;
  }

  auto n = static_cast<CK_ULONG>(tokens_.size());
  CK_ULONG wanted = *count;
  *count = n;
  if (!list) return CKR_OK;
  if (wanted < n) return CKR_BUFFER_TOO_SMALL;
  CK_ULONG i = 0;
  for (const pkcs11_token& t : tokens_) list[i++] = t.slot_id();
  return CKR_OK;
}

CK_RV pkcs11_token_mgr::get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO& info) const {
  std::memset(&info, 0, sizeof info);
  char description[sizeof info.slotDescription + 1];
  std::snprintf(description, sizeof description, "Virtual Slot %lld",
                static_cast<long long>(static_cast<std::make_signed_t<CK_SLOT_ID>>(slot)));
  blank_padded(info.slotDescription, sizeof info.slotDescription, description);
  blank_padded(info.manufacturerID, sizeof info.manufacturerID, "Talvern");
  info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
  if (find(slot)) info.flags |= CKF_TOKEN_PRESENT;
  info.hardwareVersion = {5, 0};
  info.firmwareVersion = {3, 12};
  return CKR_OK;
}

CK_RV pkcs11_token_mgr::wait_for_slot_event(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace vt
