#include "pkcs11/slots/pkcs11_token_mgr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/device_registry.h"
#include "device/device_winscard.h"
#include "pkcs11/slots/blank_padded.h"
#include "pkcs11/slots/pkcs11_session_mgr.h"

namespace vt {
namespace {

// The slot list without tokenPresent is a fixed set of virtual slots.
constexpr CK_ULONG virtual_slot_count = 4;
// What the identity test gives for a card that does not know the command:
// such a card is taken as ours.
constexpr card_result SW_INS_NOT_SUPPORTED = 0x6D00;
constexpr std::size_t READER_LIST_SIZE = 1024;

// C_GetSlotList's answer: the count, a size query, or the IDs when they fit
// (nothing is written when they do not).
CK_RV write_slot_list(const std::vector<CK_SLOT_ID>& slots, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  const CK_ULONG wanted = *count;
  *count = static_cast<CK_ULONG>(slots.size());
  if (!list) return CKR_OK;
  if (wanted < slots.size()) return CKR_BUFFER_TOO_SMALL;
  std::copy(slots.begin(), slots.end(), list);
  return CKR_OK;
}

// The names of the accepted readers, in registration order; false when the
// reader discovery fails.
bool reader_names(std::vector<std::string>& names, int& error) {
  std::array<char, READER_LIST_SIZE> buffer{};
  std::size_t length = 0;
  error = enumerate_readers(buffer, length);
  if (error != 0) return false;
  for (std::size_t at = 0; at < length && buffer[at] != '\0';) {
    const std::size_t end = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(length), '\0') -
                            buffer.begin();
    names.emplace_back(buffer.data() + at, end - at);
    at = end + 1;
  }
  return true;
}

}  // namespace

pkcs11_token_mgr::pkcs11_token_mgr(pkcs11_session_mgr& sessions) : sessions_(sessions) { events_.fill(no_event); }

pkcs11_token_mgr::~pkcs11_token_mgr() = default;

pkcs11_token* pkcs11_token_mgr::find(CK_SLOT_ID slot) const {
  return tokens_.find_if([slot](const pkcs11_token& t) { return t.slot_id() == slot; });
}

void pkcs11_token_mgr::ensure_enumerated() {
  if (enumerated_) return;
  enumerate();
  if (!tokens_.empty() && tokens_found_) tokens_found_();
}

pkcs11_token* pkcs11_token_mgr::find_enumerated(CK_SLOT_ID slot) {
  ensure_enumerated();
  return find(slot);
}

bool pkcs11_token_mgr::known_slot(CK_SLOT_ID slot) const {
  return slot < virtual_slot_count || find(slot) != nullptr;
}

CK_RV pkcs11_token_mgr::no_token_result(CK_SLOT_ID slot) const {
  return known_slot(slot) ? CKR_TOKEN_NOT_PRESENT : CKR_SLOT_ID_INVALID;
}

pkcs11_token* pkcs11_token_mgr::find_by_reader(std::string_view reader) const {
  return tokens_.find_if([reader](const pkcs11_token& t) { return t.reader_name() == reader; });
}

pkcs11_token* pkcs11_token_mgr::add(std::unique_ptr<pkcs11_token> token) { return tokens_.append(std::move(token)); }

CK_SLOT_ID pkcs11_token_mgr::free_slot_id() const {
  CK_SLOT_ID id = 0;
  while (find(id) != nullptr) ++id;
  return id;
}

void pkcs11_token_mgr::remove(pkcs11_token& token) {
  // The sessions go first: their operations may still hold the token's objects.
  sessions_.discard_slot(token.slot_id());
  (void)token.disconnect();
  tokens_.remove(&token);
}

pkcs11_token* pkcs11_token_mgr::find_or_create(std::string_view reader, bool& created) {
  created = false;
  if (pkcs11_token* existing = find_by_reader(reader)) {
    if (existing->present()) return existing;
    remove(*existing);
  }
  auto token = std::make_unique<pkcs11_token>(reader);
  const card_result identity = token->identity_test();
  if (identity != CARD_OK && identity != SW_INS_NOT_SUPPORTED) {
    (void)token->disconnect();
    return nullptr;
  }
  token->set_slot_id(free_slot_id());
  created = true;
  return tokens_.append(std::move(token));
}

CK_ULONG pkcs11_token_mgr::enumerate() {
  std::vector<std::string> names;
  int error = 0;
  if (!reader_names(names, error)) return 0;
  for (const std::string& name : names) {
    bool created = false;
    (void)find_or_create(name, created);
  }
  // The tokens found now are the starting point, not events.
  events_.fill(no_event);
  enumerated_ = true;
  return static_cast<CK_ULONG>(tokens_.size());
}

CK_RV pkcs11_token_mgr::rescan() {
  std::vector<std::string> names;
  int error = 0;
  if (!reader_names(names, error)) return static_cast<CK_RV>(error);
  // Tokens whose reader is gone leave in list order (all of them when no
  // reader is left), each with an event for its slot.
  const auto reader_gone = [&names](const pkcs11_token& t) {
    return std::find(names.begin(), names.end(), t.reader_name()) == names.end();
  };
  while (pkcs11_token* gone = tokens_.find_if(reader_gone)) {
    const CK_SLOT_ID slot = gone->slot_id();
    remove(*gone);
    record_event(slot);
  }
  // A reader can outlive its card (a card reader, a virtual reader): the
  // token goes when its card does, and a card put back is a new token.
  for (const std::string& name : names) {
    pkcs11_token* t = find_by_reader(name);
    if (t != nullptr && !t->card_still_inserted()) replace(*t);
  }
  // A reader whose card is refused, or that holds none, gets no token; the
  // readers after it are still looked at.
  for (const std::string& name : names) {
    if (find_by_reader(name) != nullptr) continue;
    bool created = false;
    pkcs11_token* t = find_or_create(name, created);
    if (t != nullptr && created) record_event(t->slot_id());
  }
  enumerated_ = true;
  return CKR_OK;
}

void pkcs11_token_mgr::replace(pkcs11_token& token) {
  const CK_SLOT_ID slot = token.slot_id();
  const std::string reader = token.reader_name();
  remove(token);
  record_event(slot);
  bool created = false;
  if (pkcs11_token* t = find_or_create(reader, created); t != nullptr && created) record_event(t->slot_id());
}

void pkcs11_token_mgr::settle(pkcs11_token& token) {
  if (token.device() != nullptr && token.device()->card_removed()) {
    replace(token);
    return;
  }
  if (token.take_card_reset()) {
    token.forget_login();
    sessions_.update_states(token.slot_id(), LOGIN_NOBODY);
  }
}

void pkcs11_token_mgr::clear() {
  enumerated_ = false;
  for (pkcs11_token& t : tokens_) {
    sessions_.discard_slot(t.slot_id());
    (void)t.disconnect();
  }
  tokens_.clear();
}

void pkcs11_token_mgr::forget_all() noexcept {
  // Deliberately leaked: these are the child's copies of the parent's tokens.
  auto* abandoned = new (std::nothrow) pkcs11_node_list<pkcs11_token>(std::move(tokens_));
  (void)abandoned;
  tokens_ = pkcs11_node_list<pkcs11_token>();
  events_.fill(no_event);
  enumerated_ = false;
}

void pkcs11_token_mgr::record_event(CK_SLOT_ID slot) {
  for (CK_SLOT_ID& entry : events_) {
    if (entry == no_event || entry == slot) {
      entry = slot;
      break;
    }
  }
  wake_waiters();
}

std::uint64_t pkcs11_token_mgr::event_count() {
  std::lock_guard lock(signal_mutex_);
  return recorded_;
}

void pkcs11_token_mgr::wait_for_event(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(signal_mutex_);
  signal_.wait_for(lock, timeout, [&] { return recorded_ != seen; });
}

void pkcs11_token_mgr::wake_waiters() {
  {
    std::lock_guard lock(signal_mutex_);
    ++recorded_;
  }
  signal_.notify_all();
}

CK_SLOT_ID pkcs11_token_mgr::take_event() {
  for (CK_SLOT_ID& entry : events_) {
    if (entry == no_event) continue;
    return std::exchange(entry, no_event);
  }
  return no_event;
}

CK_RV pkcs11_token_mgr::get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  if (tokens_.empty()) {
    enumerate();
    if (!tokens_.empty() && tokens_found_) tokens_found_();
  }

  if (!token_present) {
    // The fixed slots, and every token's slot beyond them, in ascending order.
    std::vector<CK_SLOT_ID> slots;
    for (CK_SLOT_ID i = 0; i < virtual_slot_count; ++i) slots.push_back(i);
    for (const pkcs11_token& t : tokens_)
      if (t.slot_id() >= virtual_slot_count) slots.push_back(t.slot_id());
    std::sort(slots.begin() + virtual_slot_count, slots.end());
    return write_slot_list(slots, list, count);
  }

  std::vector<CK_SLOT_ID> slots;
  for (const pkcs11_token& t : tokens_) slots.push_back(t.slot_id());
  return write_slot_list(slots, list, count);
}

CK_RV pkcs11_token_mgr::get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO& info) {
  ensure_enumerated();
  if (!known_slot(slot)) return CKR_SLOT_ID_INVALID;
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

}  // namespace vt
