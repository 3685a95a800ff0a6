// pkcs11_token_mgr: the token list (one token per accepted reader, each with
// its slot ID) and the slot-level exports.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

#include "pkcs11/pkcs11_node_list.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

class pkcs11_token_mgr {
 public:
  pkcs11_token_mgr() = default;
  ~pkcs11_token_mgr();
  pkcs11_token_mgr(const pkcs11_token_mgr&) = delete;
  pkcs11_token_mgr& operator=(const pkcs11_token_mgr&) = delete;

  // First token whose slot ID equals `slot`, or null.
  pkcs11_token* find(CK_SLOT_ID slot) const;
  // Appends a token (already numbered) to the list.
  pkcs11_token* add(std::unique_ptr<pkcs11_token> token);
  // Deletes every token.
  void clear();
  // Drops the list without running any token's teardown: a forked child must
  // not disconnect the readers its parent still uses.
  void forget_all() noexcept;
  [[nodiscard]] const pkcs11_node_list<pkcs11_token>& tokens() const noexcept { return tokens_; }

  // Servers of C_GetSlotList, C_GetSlotInfo and C_WaitForSlotEvent.
  CK_RV get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
  CK_RV get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO& info) const;
  CK_RV wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved);

 private:
  // First pass over the readers; returns the number of tokens.
  CK_ULONG enumerate();

  pkcs11_node_list<pkcs11_token> tokens_;
};

}  // namespace vt
