// pkcs11_token_mgr: the token list (one token per accepted reader, each with
// its slot ID), the pending slot events, and the slot-level exports.
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <memory>
#include <string_view>

#include "pkcs11/common/pkcs11_node_list.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

class pkcs11_session_mgr;

class pkcs11_token_mgr {
 public:
  static constexpr std::size_t EVENT_QUEUE_SIZE = 8;
  static constexpr CK_SLOT_ID no_event = static_cast<CK_SLOT_ID>(-1);

  // `sessions` is told to discard the sessions of every token that leaves
  // the list, so that a later token reusing the slot ID starts clean. It is
  // only stored here (the core constructs it after this manager).
  explicit pkcs11_token_mgr(pkcs11_session_mgr& sessions);
  // Deletes the tokens without touching their readers (see pkcs11_token).
  ~pkcs11_token_mgr();
  pkcs11_token_mgr(const pkcs11_token_mgr&) = delete;
  pkcs11_token_mgr& operator=(const pkcs11_token_mgr&) = delete;

  // First token whose slot ID equals `slot`, or null.
  pkcs11_token* find(CK_SLOT_ID slot) const;
  // First token made for exactly this reader name, or null.
  pkcs11_token* find_by_reader(std::string_view reader) const;
  // Appends a token (already numbered) to the list.
  pkcs11_token* add(std::unique_ptr<pkcs11_token> token);
  // The token of a reader: the existing one while its card answers, else a
  // new one that passed the identity test (numbered and appended; `created`
  // says so), else null.
  pkcs11_token* find_or_create(std::string_view reader, bool& created);
  // First pass over the readers (the list is empty); the number of tokens.
  CK_ULONG enumerate();
  // Brings the list in step with the readers, recording a slot event for
  // every token that leaves or arrives. 0, or the reader discovery's error
  // with nothing changed.
  CK_RV rescan();
  // Disconnects and deletes every token, discarding the sessions of its slot.
  void clear();
  // Drops the list without running any token's teardown: a forked child must
  // not disconnect the readers its parent still uses.
  void forget_all() noexcept;
  [[nodiscard]] const pkcs11_node_list<pkcs11_token>& tokens() const noexcept { return tokens_; }

  // The slot-event queue: a slot ID is queued at most once; when eight other
  // slots are pending the event is dropped. take_event gives no_event when
  // nothing is pending.
  void record_event(CK_SLOT_ID slot);
  CK_SLOT_ID take_event();

  // Servers of C_GetSlotList, C_GetSlotInfo and C_WaitForSlotEvent.
  CK_RV get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
  CK_RV get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO& info) const;
  CK_RV wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved);

 private:
  // The smallest slot ID no token uses.
  [[nodiscard]] CK_SLOT_ID free_slot_id() const;
  // Discards the token's sessions, disconnects it and deletes it.
  void remove(pkcs11_token& token);

  pkcs11_session_mgr& sessions_;
  pkcs11_node_list<pkcs11_token> tokens_;
  std::array<CK_SLOT_ID, EVENT_QUEUE_SIZE> events_;
};

}  // namespace vt
