#include "device/CSmartCardConnectionNotifier.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace vt {
namespace {

bool service_lost(LONG rc) {
  return rc == SCARD_E_SYSTEM_CANCELLED || rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED;
}

LONG establish(SCARDCONTEXT& context) {
  context = 0;
  const LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rc != SCARD_S_SUCCESS) context = 0;
  return rc;
}

#if defined(_WIN32)
// The card names the system knows for an ATR, allocated by the service.
struct card_names {
  card_names(SCARDCONTEXT c, const BYTE* atr) : context(c) {
    DWORD length = SCARD_AUTOALLOCATE;
    if (VT_SCardListCards(context, atr, nullptr, 0, reinterpret_cast<LPSTR>(&names), &length) != SCARD_S_SUCCESS)
      names = nullptr;
  }
  ~card_names() {
    if (names) SCardFreeMemory(context, names);
  }
  SCARDCONTEXT context;
  char* names = nullptr;
};
#else
// pcsc-lite keeps no card database: no names.
struct card_names {
  card_names(SCARDCONTEXT, const BYTE*) {}
  char* names = nullptr;
};
#endif

}  // namespace

CSmartCardConnectionNotifier::CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* callback) noexcept
    : callback_(callback) {}

CSmartCardConnectionNotifier::~CSmartCardConnectionNotifier() {
  if (thread_) stop();
}

bool CSmartCardConnectionNotifier::thread_running() { return thread_ && thread_->running(); }

std::int32_t CSmartCardConnectionNotifier::start() {
  if (callback_ == nullptr) return E_FAIL_RESULT;
  if (thread_ && thread_->running()) return E_FAIL_RESULT;
  thread_.reset();  // an ended thread: joined and forgotten
  stop_requested_ = 0;
  stop_event_.reset();
  thread_ = platform::thread::start([this] { thread_body(); });
  return thread_ ? S_OK_RESULT : E_FAIL_RESULT;
}

std::int32_t CSmartCardConnectionNotifier::stop() {
  stop_requested_ = 1;
  if (!thread_) return E_FAIL_RESULT;
  stop_event_.set();
  // A cancel that lands just before the thread enters its wait is lost, so
  // it is repeated until the thread has gone. Every blocking step of a run
  // ends on a cancel or on the stop event; the thread is never killed, which
  // would leave the PC/SC client's state half changed.
  for (int step = 0; thread_->running(); ++step) {
    if (const SCARDCONTEXT c = context_.load(); c != 0) SCardCancel(c);
    if (thread_->wait_for_exit(std::chrono::milliseconds(STOP_STEP_MS))) break;
    (void)step;
  }
  thread_.reset();
  return S_OK_RESULT;
}

void CSmartCardConnectionNotifier::forget_after_fork() noexcept {
  (void)thread_.release();  // the parent's thread: not ours to join
  context_ = 0;
}

void CSmartCardConnectionNotifier::thread_body() {
  while (stop_requested_ == 0) {
    const LONG rc = watch_run();
    if (rc != SCARD_S_SUCCESS && stop_requested_ == 0) {
      (void)stop_event_.wait(std::chrono::milliseconds(RETRY_PAUSE_MS));
    }
  }
}

LONG CSmartCardConnectionNotifier::refresh_table(SCARDCONTEXT context, reader_table& table) {
  if (table.names.empty()) {
    table.names.emplace_back(VT_PNP_READER);
    table.states.push_back(VT_SCARD_READERSTATE{});
  }
  char* listed = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  const LONG rc = VT_SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(&listed), &length);
  std::vector<std::string> names;
  if (rc == SCARD_S_SUCCESS && listed != nullptr) {
    for (const char* at = listed; at < listed + length && *at != '\0'; at += std::strlen(at) + 1)
      names.emplace_back(at);
    SCardFreeMemory(context, listed);
  } else if (rc != SCARD_E_NO_READERS_AVAILABLE) {
    return rc;
  }
  // Readers no longer listed leave; new ones join unaware, so that the next
  // wait reports a card already inside them at once.
  for (std::size_t i = 1; i < table.names.size();) {
    if (std::find(names.begin(), names.end(), table.names[i]) == names.end()) {
      table.names.erase(table.names.begin() + static_cast<std::ptrdiff_t>(i));
      table.states.erase(table.states.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  for (const std::string& name : names) {
    if (std::find(table.names.begin() + 1, table.names.end(), name) != table.names.end()) continue;
    table.names.push_back(name);
    table.states.push_back(VT_SCARD_READERSTATE{});
  }
  return SCARD_S_SUCCESS;
}

LONG CSmartCardConnectionNotifier::wait(SCARDCONTEXT context, reader_table& table, DWORD timeout) {
  // The names may have moved with the vector: point at them again.
  for (std::size_t i = 0; i < table.names.size(); ++i) table.states[i].szReader = table.names[i].c_str();
  return VT_SCardGetStatusChange(context, timeout, table.states.data(), static_cast<DWORD>(table.states.size()));
}

void CSmartCardConnectionNotifier::report_changes(SCARDCONTEXT context, reader_table& table) {
  for (std::size_t i = 0; i < table.states.size(); ++i) {
    VT_SCARD_READERSTATE& s = table.states[i];
    if (s.dwEventState & SCARD_STATE_CHANGED) {
      const bool now = (s.dwEventState & SCARD_STATE_PRESENT) != 0;
      const bool before = (s.dwCurrentState & SCARD_STATE_PRESENT) != 0;
      const DWORD atr_length = std::min<DWORD>(s.cbAtr, sizeof s.rgbAtr);
      // The high word counts the reader's card events: a card taken out and
      // put back between two waits leaves the presence as it was.
      const bool replaced = now && before && ((s.dwEventState ^ s.dwCurrentState) & 0xFFFF0000u) != 0;
      if (replaced) {
        callback_->on_card_event(ISmartCardConnectionNotifierRef::CARD_REMOVED, table.names[i].c_str(), nullptr,
                                 s.rgbAtr, atr_length);
      }
      if (now && (!before || replaced)) {
        const card_names names(context, s.rgbAtr);
        callback_->on_card_event(ISmartCardConnectionNotifierRef::CARD_INSERTED, table.names[i].c_str(), names.names,
                                 s.rgbAtr, atr_length);
      } else if (!now && before) {
        callback_->on_card_event(ISmartCardConnectionNotifierRef::CARD_REMOVED, table.names[i].c_str(), nullptr,
                                 s.rgbAtr, atr_length);
      }
    }
    s.dwCurrentState = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  }
}

void CSmartCardConnectionNotifier::report_all_removed(const reader_table& table) {
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    const auto& s = table.states[i];
    callback_->on_card_event(ISmartCardConnectionNotifierRef::CARD_REMOVED, table.names[i].c_str(), nullptr, s.rgbAtr,
                             std::min<DWORD>(s.cbAtr, sizeof s.rgbAtr));
  }
}

LONG CSmartCardConnectionNotifier::watch_run() {
  SCARDCONTEXT context = 0;
  LONG rc = establish(context);
  if (rc != SCARD_S_SUCCESS) return rc;
  context_ = context;
  const auto release = [&] {
    context_ = 0;
    SCardReleaseContext(context);
    context = 0;
  };

  reader_table table;
  for (;;) {
    if (rc = refresh_table(context, table); rc != SCARD_S_SUCCESS) {
      release();
      return rc;
    }
    DWORD timeout = FIRST_WAIT_MS;
    for (;;) {
      if (stop_event_.wait(std::chrono::milliseconds(0))) {
        rc = SCARD_E_CANCELLED;
        break;
      }
      rc = wait(context, table, timeout);
      timeout = INFINITE;
      if (rc == SCARD_E_TIMEOUT) rc = SCARD_S_SUCCESS;
      if (rc != SCARD_S_SUCCESS) break;
      report_changes(context, table);
      if (rc = refresh_table(context, table); rc != SCARD_S_SUCCESS) {
        release();
        return rc;
      }
    }
    if (!service_lost(rc)) break;
    // The service went away: its cards are gone with it. Watch again on a
    // new context once it is back.
    report_all_removed(table);
    table = reader_table{};
    release();
    if (rc = establish(context); rc != SCARD_S_SUCCESS) return rc;
    context_ = context;
  }
  release();
  callback_->on_card_event(ISmartCardConnectionNotifierRef::WATCHER_STOPPED, "", nullptr, nullptr, 0);
  return rc;
}

}  // namespace vt
