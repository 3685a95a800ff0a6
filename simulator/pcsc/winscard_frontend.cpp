// The PC/SC API over the virtual readers, with pcsc-lite's signatures, so that a program
// linked against this library instead of libpcsclite talks to simulated tokens. On
// Windows the same functions carry the WinSCard names and calling convention
// (SCardListReadersA, ...), and the library is the winscard.dll a program loads.
#include "simulator/pcsc/pcsc_api.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "simulator/pcsc/environment_tokens.h"
#include "simulator/pcsc/reader_registry.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/list_cards.h"

using vtsim::pcsc::handle_entry;
using vtsim::pcsc::reader_registry;
using vtsim::pcsc::reader_slot;

extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

constexpr DWORD kStateMask = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_EMPTY | SCARD_STATE_PRESENT |
                             SCARD_STATE_EXCLUSIVE | SCARD_STATE_INUSE | SCARD_STATE_MUTE;

// Windows programs spell it "\\?PNP?\NOTIFICATION", pcsc-lite's "\\?PnP?\Notification".
bool is_pnp_name(const char* name) { return name && strcasecmp(name, "\\\\?PnP?\\Notification") == 0; }

// Hands out a multi-string the way pcsc-lite does: a size query, an allocated copy, or a copy into the caller's buffer.
LONG give_multistring(const std::string& list, LPSTR out, LPDWORD length) {
  const DWORD needed = static_cast<DWORD>(list.size());
  if (*length == SCARD_AUTOALLOCATE) {
    if (!out) return SCARD_E_INVALID_PARAMETER;
    char* copy = static_cast<char*>(std::malloc(needed));
    if (!copy) return SCARD_E_NO_MEMORY;
    std::memcpy(copy, list.data(), needed);
    *reinterpret_cast<char**>(out) = copy;
    *length = needed;
    return SCARD_S_SUCCESS;
  }
  if (!out) {
    *length = needed;
    return SCARD_S_SUCCESS;
  }
  if (*length < needed) {
    *length = needed;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(out, list.data(), needed);
  *length = needed;
  return SCARD_S_SUCCESS;
}

// The handle's card must still be the one in its reader, and not reset behind its back.
LONG check_handle(reader_registry& r, SCARDHANDLE h, handle_entry*& entry, reader_slot*& reader) {
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  auto it = r.handles.find(h);
  if (it == r.handles.end()) return SCARD_E_INVALID_HANDLE;
  entry = &it->second;
  reader = r.find_reader(entry->reader);
  if (!reader) return SCARD_E_READER_UNAVAILABLE;
  if (!reader->card || reader->card != entry->card) return SCARD_W_REMOVED_CARD;
  if (entry->reset_pending) return SCARD_W_RESET_CARD;
  return SCARD_S_SUCCESS;
}

// The handle's card must be free of other handles' transactions. As in
// pcsc-lite, a transaction waits until the card is free (`wait`), while a
// transmit fails at once with SCARD_E_SHARING_VIOLATION. The handle (and,
// when given, the protocol it was connected with) is checked again after
// every wait.
LONG claim_card(reader_registry& r, std::unique_lock<std::mutex>& lock, SCARDHANDLE h,
                std::optional<DWORD> protocol, bool wait, reader_slot*& reader) {
  for (;;) {
    handle_entry* e = nullptr;
    if (const LONG rv = check_handle(r, h, e, reader); rv != SCARD_S_SUCCESS) return rv;
    if (protocol && *protocol != e->protocol) return SCARD_E_PROTO_MISMATCH;
    if (reader->transaction == 0 || reader->transaction == h) return SCARD_S_SUCCESS;
    if (!wait) return SCARD_E_SHARING_VIOLATION;
    r.changed.wait(lock);
  }
}

bool wants_reset(DWORD disposition) { return disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD; }

// Fills the event state of one entry; true when it differs from what the caller knew.
bool evaluate(reader_registry& r, SCARD_READERSTATE& s) {
  if (s.dwCurrentState & SCARD_STATE_IGNORE) {
    s.dwEventState = SCARD_STATE_IGNORE;
    return false;
  }
  if (is_pnp_name(s.szReader)) {
    const DWORD count = static_cast<DWORD>(r.readers.size());
    s.dwEventState = count << 16;
    if (count != ((s.dwCurrentState >> 16) & 0xFFFF)) {
      s.dwEventState |= SCARD_STATE_CHANGED;
      return true;
    }
    return false;
  }
  const reader_slot* reader = s.szReader ? r.find_reader(s.szReader) : nullptr;
  if (!reader) {
    s.cbAtr = 0;
    if (s.dwCurrentState & SCARD_STATE_UNKNOWN) {
      s.dwEventState = SCARD_STATE_UNKNOWN;
      return false;
    }
    s.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED;
    return true;
  }
  DWORD state = reader->card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
  if (reader->card) {
    for (const auto& [h, e] : r.handles) {
      if (e.reader != reader->name || e.card != reader->card) continue;
      state |= SCARD_STATE_INUSE;
      if (e.share == SCARD_SHARE_EXCLUSIVE) state |= SCARD_STATE_EXCLUSIVE;
    }
    const auto atr = reader->card->atr();
    s.cbAtr = static_cast<DWORD>(std::min<std::size_t>(atr.size(), sizeof s.rgbAtr));
    std::memcpy(s.rgbAtr, atr.data(), s.cbAtr);
  } else {
    s.cbAtr = 0;
  }
  const DWORD known_events = (s.dwCurrentState >> 16) & 0xFFFF;
  bool differs = (s.dwCurrentState & kStateMask) != (state & kStateMask);
  if (known_events != 0 && known_events != reader->events) differs = true;
  s.dwEventState = state | (static_cast<DWORD>(reader->events) << 16) | (differs ? SCARD_STATE_CHANGED : 0);
  return differs;
}

}  // namespace

extern "C" {

LONG VTSIM_PCSC_API SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
  if (!phContext) return SCARD_E_INVALID_PARAMETER;
#if defined(SCARD_SCOPE_GLOBAL)  // pcsc-lite's own scope
  const bool known_scope = dwScope == SCARD_SCOPE_USER || dwScope == SCARD_SCOPE_TERMINAL ||
                           dwScope == SCARD_SCOPE_SYSTEM || dwScope == SCARD_SCOPE_GLOBAL;
#else
  const bool known_scope = dwScope == SCARD_SCOPE_USER || dwScope == SCARD_SCOPE_TERMINAL || dwScope == SCARD_SCOPE_SYSTEM;
#endif
  if (!known_scope) return SCARD_E_INVALID_VALUE;
  vtsim::pcsc::load_environment_tokens();
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  const SCARDCONTEXT id = r.next_id();
  r.contexts[id] = {};
  *phContext = id;
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardReleaseContext(SCARDCONTEXT hContext) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  if (r.contexts.erase(hContext) == 0) return SCARD_E_INVALID_HANDLE;
  for (auto it = r.handles.begin(); it != r.handles.end();) {
    if (it->second.context == hContext) {
      if (auto* reader = r.find_reader(it->second.reader); reader && reader->transaction == it->first) {
        reader_registry::end_transaction(*reader);
      }
      it = r.handles.erase(it);
    } else {
      ++it;
    }
  }
  r.notify();
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardIsValidContext(SCARDCONTEXT hContext) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  return r.contexts.count(hContext) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG VTSIM_PCSC_API SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders) {
  if (!pcchReaders) return SCARD_E_INVALID_PARAMETER;
  std::string list;
  {
    auto& r = reader_registry::instance();
    std::lock_guard lock(r.mutex);
    if (!r.service_running) return SCARD_E_NO_SERVICE;
    if (!r.contexts.count(hContext)) return SCARD_E_INVALID_HANDLE;
    if (r.readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    for (const auto& reader : r.readers) {
      list += reader.name;
      list += '\0';
    }
  }
  list += '\0';
  return give_multistring(list, mszReaders, pcchReaders);
}

#if defined(_WIN32)
LONG VTSIM_PCSC_API SCardListCards(SCARDCONTEXT hContext, LPCBYTE pbAtr, LPCGUID, DWORD, LPSTR mszCards,
                                   LPDWORD pcchCards) {
#else
LONG VTSIM_PCSC_API SCardListCards(SCARDCONTEXT hContext, LPCBYTE pbAtr, const void*, DWORD, LPSTR mszCards,
                                   LPDWORD pcchCards) {
#endif
  if (!pcchCards) return SCARD_E_INVALID_PARAMETER;
  if (const LONG rv = SCardIsValidContext(hContext); rv != SCARD_S_SUCCESS) return rv;
  std::string list;
  bool match = pbAtr == nullptr;
  if (!match) {
    const auto atr = vtsim::token_atr();
    match = std::memcmp(pbAtr, atr.data(), atr.size()) == 0;
  }
  if (match) {
    list += vtsim::card_name;
    list += '\0';
  }
  list += '\0';
  return give_multistring(list, mszCards, pcchCards);
}

LONG VTSIM_PCSC_API SCardFreeMemory(SCARDCONTEXT, LPCVOID pvMem) {
  std::free(const_cast<void*>(pvMem));
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                                 DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
  if (!szReader || !phCard || !pdwActiveProtocol) return SCARD_E_INVALID_PARAMETER;
  if (dwShareMode != SCARD_SHARE_SHARED && dwShareMode != SCARD_SHARE_EXCLUSIVE && dwShareMode != SCARD_SHARE_DIRECT) {
    return SCARD_E_INVALID_VALUE;
  }
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  if (!r.contexts.count(hContext)) return SCARD_E_INVALID_HANDLE;
  reader_slot* reader = r.find_reader(szReader);
  if (!reader) return SCARD_E_UNKNOWN_READER;
  if (!reader->card && dwShareMode != SCARD_SHARE_DIRECT) return SCARD_E_NO_SMARTCARD;
  DWORD protocol = 0;
  if (reader->card) {
    if (!(dwPreferredProtocols & (SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW)) && dwShareMode != SCARD_SHARE_DIRECT) {
      return SCARD_E_PROTO_MISMATCH;
    }
    protocol = (dwPreferredProtocols & SCARD_PROTOCOL_T1) || dwShareMode == SCARD_SHARE_DIRECT ? SCARD_PROTOCOL_T1
                                                                                                : SCARD_PROTOCOL_RAW;
  }
  for (const auto& [h, e] : r.handles) {
    if (e.reader != reader->name || e.card != reader->card) continue;
    if (dwShareMode == SCARD_SHARE_EXCLUSIVE || e.share == SCARD_SHARE_EXCLUSIVE) return SCARD_E_SHARING_VIOLATION;
  }
  const SCARDHANDLE h = r.next_id();
  r.handles[h] = {hContext, reader->name, reader->card, protocol, dwShareMode, false};
  *phCard = h;
  *pdwActiveProtocol = protocol;
  r.notify();
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                                   DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
  if (!pdwActiveProtocol) return SCARD_E_INVALID_PARAMETER;
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  auto it = r.handles.find(hCard);
  if (it == r.handles.end()) return SCARD_E_INVALID_HANDLE;
  reader_slot* reader = r.find_reader(it->second.reader);
  if (!reader) return SCARD_E_READER_UNAVAILABLE;
  if (!reader->card) return SCARD_E_NO_SMARTCARD;
  if (!(dwPreferredProtocols & (SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW))) return SCARD_E_PROTO_MISMATCH;
  handle_entry& e = it->second;
  e.card = reader->card;
  e.reset_pending = false;
  e.share = dwShareMode;
  e.protocol = (dwPreferredProtocols & SCARD_PROTOCOL_T1) ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_RAW;
  if (wants_reset(dwInitialization)) r.reset_card_for_others(*reader, hCard);
  *pdwActiveProtocol = e.protocol;
  r.notify();
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  auto it = r.handles.find(hCard);
  if (it == r.handles.end()) return SCARD_E_INVALID_HANDLE;
  reader_slot* reader = r.find_reader(it->second.reader);
  if (reader && reader->transaction == hCard) reader_registry::end_transaction(*reader);
  if (reader && reader->card && reader->card == it->second.card && wants_reset(dwDisposition)) {
    r.reset_card_for_others(*reader, hCard);
  }
  r.handles.erase(it);
  r.notify();
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardBeginTransaction(SCARDHANDLE hCard) {
  auto& r = reader_registry::instance();
  std::shared_ptr<vtsim::token> card;
  {
    std::lock_guard lock(r.mutex);
    handle_entry* e = nullptr;
    reader_slot* reader = nullptr;
    if (const LONG rv = check_handle(r, hCard, e, reader); rv != SCARD_S_SUCCESS) return rv;
    if (reader->transaction == hCard) return SCARD_S_SUCCESS;
    card = reader->card;
  }
  // The card alone first: the other processes sharing its state file, and
  // this process's other handles, finish their card work. Outside the
  // registry's lock, which every PC/SC call of this process needs meanwhile.
  card->hold();
  std::unique_lock lock(r.mutex);
  reader_slot* reader = nullptr;
  LONG rv = claim_card(r, lock, hCard, std::nullopt, true, reader);
  if (rv == SCARD_S_SUCCESS && reader->card != card) rv = SCARD_W_REMOVED_CARD;
  if (rv != SCARD_S_SUCCESS) {
    card->release();
    return rv;
  }
  reader->transaction = hCard;
  reader->held = std::move(card);
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  handle_entry* e = nullptr;
  reader_slot* reader = nullptr;
  if (const LONG rv = check_handle(r, hCard, e, reader); rv != SCARD_S_SUCCESS) return rv;
  if (reader->transaction != hCard) return SCARD_E_NOT_TRANSACTED;
  reader_registry::end_transaction(*reader);
  if (wants_reset(dwDisposition)) r.reset_card_for_others(*reader, hCard);
  r.notify();
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                                  DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                                  LPDWORD pcbRecvLength) {
  if (!pioSendPci || !pbSendBuffer || !pbRecvBuffer || !pcbRecvLength) return SCARD_E_INVALID_PARAMETER;
  if (cbSendLength < 4 || cbSendLength > MAX_BUFFER_SIZE_EXTENDED) return SCARD_E_INVALID_PARAMETER;
  std::shared_ptr<vtsim::token> card;
  bool in_transaction = false;
  auto& r = reader_registry::instance();
  {
    std::unique_lock lock(r.mutex);
    reader_slot* reader = nullptr;
    if (const LONG rv = claim_card(r, lock, hCard, pioSendPci->dwProtocol, false, reader); rv != SCARD_S_SUCCESS)
      return rv;
    card = reader->card;
    in_transaction = reader->transaction == hCard && reader->held == card;
    if (reader->pull && reader->pull->ins == pbSendBuffer[1] && reader->pull->skip-- == 0) {
      // Pulled in the middle of this exchange.
      if (reader->pull->executed) {
        try {
          (void)card->transmit(vtsim::byte_view(pbSendBuffer, cbSendLength), in_transaction);
        } catch (...) {
        }
      }
      (void)r.take_card(*reader);
      return SCARD_W_REMOVED_CARD;
    }
  }
  vtsim::bytes response;
  try {
    response = card->transmit(vtsim::byte_view(pbSendBuffer, cbSendLength), in_transaction);
  } catch (...) {
    return SCARD_F_INTERNAL_ERROR;
  }
  if (response.size() > *pcbRecvLength) {
    *pcbRecvLength = static_cast<DWORD>(response.size());
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(pbRecvBuffer, response.data(), response.size());
  *pcbRecvLength = static_cast<DWORD>(response.size());
  if (pioRecvPci) *pioRecvPci = *pioSendPci;
  return SCARD_S_SUCCESS;
}

LONG VTSIM_PCSC_API SCardStatus(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                                LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  handle_entry* e = nullptr;
  reader_slot* reader = nullptr;
  if (const LONG rv = check_handle(r, hCard, e, reader); rv != SCARD_S_SUCCESS) return rv;
  const auto atr = reader->card->atr();
  const std::string names = reader->name + '\0';
  if (pdwState) *pdwState = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
  if (pdwProtocol) *pdwProtocol = e->protocol;
  LONG result = SCARD_S_SUCCESS;
  if (pcchReaderLen) {
    DWORD length = *pcchReaderLen;
    if (szReaderName && length != SCARD_AUTOALLOCATE) {
      result = give_multistring(names, szReaderName, &length);
    }
    *pcchReaderLen = static_cast<DWORD>(names.size());
  }
  if (pcbAtrLen) {
    if (pbAtr && *pcbAtrLen != SCARD_AUTOALLOCATE) {
      if (*pcbAtrLen < atr.size()) result = SCARD_E_INSUFFICIENT_BUFFER;
      else std::memcpy(pbAtr, atr.data(), atr.size());
    }
    *pcbAtrLen = static_cast<DWORD>(atr.size());
  }
  return result;
}

LONG VTSIM_PCSC_API SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                                         DWORD cReaders) {
  if (cReaders > 0 && !rgReaderStates) return SCARD_E_INVALID_PARAMETER;
  auto& r = reader_registry::instance();
  std::unique_lock lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  auto ctx = r.contexts.find(hContext);
  if (ctx == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
  const std::uint64_t cancels = ctx->second.cancels;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
  ++r.waiters;
  LONG result = SCARD_S_SUCCESS;
  for (;;) {
    bool any = false;
    for (DWORD i = 0; i < cReaders; ++i) any = evaluate(r, rgReaderStates[i]) || any;
    if (any) break;
    if (dwTimeout != INFINITE && std::chrono::steady_clock::now() >= deadline) {
      result = SCARD_E_TIMEOUT;
      break;
    }
    if (dwTimeout == INFINITE) r.changed.wait(lock);
    else r.changed.wait_until(lock, deadline);
    if (!r.service_running) {
      result = SCARD_E_NO_SERVICE;
      break;
    }
    ctx = r.contexts.find(hContext);
    if (ctx == r.contexts.end()) {
      result = SCARD_E_INVALID_HANDLE;
      break;
    }
    if (ctx->second.cancels != cancels) {
      result = SCARD_E_CANCELLED;
      break;
    }
  }
  --r.waiters;
  return result;
}

LONG VTSIM_PCSC_API SCardCancel(SCARDCONTEXT hContext) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  if (!r.service_running) return SCARD_E_NO_SERVICE;
  auto ctx = r.contexts.find(hContext);
  if (ctx == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
  ++ctx->second.cancels;
  r.notify();
  return SCARD_S_SUCCESS;
}

const char* pcsc_stringify_error(const LONG pcscError) {
  switch (pcscError) {
    case SCARD_S_SUCCESS: return "Command successful.";
    case SCARD_F_INTERNAL_ERROR: return "Internal error.";
    case SCARD_E_CANCELLED: return "Command cancelled.";
    case SCARD_E_INVALID_HANDLE: return "Invalid handle.";
    case SCARD_E_INVALID_PARAMETER: return "Invalid parameter given.";
    case SCARD_E_NO_MEMORY: return "Not enough memory.";
    case SCARD_E_INSUFFICIENT_BUFFER: return "Insufficient buffer.";
    case SCARD_E_UNKNOWN_READER: return "Unknown reader specified.";
    case SCARD_E_TIMEOUT: return "Command timeout.";
    case SCARD_E_SHARING_VIOLATION: return "Sharing violation.";
    case SCARD_E_NO_SMARTCARD: return "No smart card inserted.";
    case SCARD_E_PROTO_MISMATCH: return "Card protocol mismatch.";
    case SCARD_E_NOT_TRANSACTED: return "Transaction failed.";
    case SCARD_E_READER_UNAVAILABLE: return "Reader/s is unavailable.";
    case SCARD_E_INVALID_VALUE: return "Invalid value given.";
    case SCARD_E_NO_SERVICE: return "Service not available.";
    case SCARD_E_SERVICE_STOPPED: return "Service was stopped.";
    case SCARD_E_NO_READERS_AVAILABLE: return "Cannot find a smart card reader.";
    case SCARD_W_REMOVED_CARD: return "Card was removed.";
    case SCARD_W_RESET_CARD: return "Card was reset.";
    default: {
      static thread_local char text[40];
      std::snprintf(text, sizeof text, "Unknown error: 0x%08lX", static_cast<unsigned long>(pcscError));
      return text;
    }
  }
}

}  // extern "C"
