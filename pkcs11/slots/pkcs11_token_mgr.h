// pkcs11_token_mgr: the token list (one token per accepted reader, each with
// its slot ID), the pending slot events, and the slot-level exports.
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // The same, for a call that names a slot: the readers are enumerated first
  // when they have not been since C_Initialize, exactly as the first
  // C_GetSlotList does.
  pkcs11_token* find_enumerated(CK_SLOT_ID slot);
  // What a call naming `slot` answers when it has no token: a slot of the
  // full slot list is there without a token (CKR_TOKEN_NOT_PRESENT); any
  // other number names no slot (CKR_SLOT_ID_INVALID).
  [[nodiscard]] CK_RV no_token_result(CK_SLOT_ID slot) const;
  // Runs `hook` whenever a first enumeration (C_GetSlotList on an empty
  // list, or a call that names a slot) has found tokens: the core starts the
  // slot watcher there.
  void on_tokens_found(std::function<void()> hook) { tokens_found_ = std::move(hook); }
  // After a call has used `token`: a card that a command saw leave the
  // reader is a removal (followed by the insertion of whatever card is there
  // now); a card reset under the connection logs the token out, and the
  // sessions of its slot fall back to their public states.
  void settle(pkcs11_token& token);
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
  // every token that leaves or arrives: a token leaves with its reader or
  // with its card. 0, or the reader discovery's error with nothing changed.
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
  // Lets a waiter sleep until an event is recorded (or wake_waiters), at
  // most `timeout`: it reads event_count() before it looks at the queue and
  // hands that value in, so no event slips between the look and the sleep.
  [[nodiscard]] std::uint64_t event_count();
  void wait_for_event(std::uint64_t seen, std::chrono::milliseconds timeout);
  void wake_waiters();

  // Servers of C_GetSlotList, C_GetSlotInfo and C_WaitForSlotEvent.
  CK_RV get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
  CK_RV get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO& info);

 private:
  // A slot of the full slot list: one of the fixed slots, or a token's.
  [[nodiscard]] bool known_slot(CK_SLOT_ID slot) const;
  // The smallest slot ID no token uses.
  [[nodiscard]] CK_SLOT_ID free_slot_id() const;
  // Discards the token's sessions, disconnects it and deletes it.
  void remove(pkcs11_token& token);
  // The first enumeration since C_Initialize, when it has not happened yet.
  void ensure_enumerated();
  // Removes a token whose card has gone and makes one for whatever card its
  // reader holds now, recording the events.
  void replace(pkcs11_token& token);

  pkcs11_session_mgr& sessions_;
  pkcs11_node_list<pkcs11_token> tokens_;
  std::array<CK_SLOT_ID, EVENT_QUEUE_SIZE> events_;
  bool enumerated_ = false;
  std::function<void()> tokens_found_;
  // Wakes C_WaitForSlotEvent when an event is recorded.
  std::mutex signal_mutex_;
  std::condition_variable signal_;
  std::uint64_t recorded_ = 0;
};

}  // namespace vt
