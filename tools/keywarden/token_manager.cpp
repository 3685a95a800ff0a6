/*
 * Holds the PKCS#11 module's state between the exported calls: init loads the module and keeps
 * both function tables, find lists the present slots and remembers them, connect opens a
 * read-write session on one of them, format sends a checked format record through the extension
 * table, and uninit undoes it all. Every call but init needs a loaded module. connect and format
 * accept only slots from the latest find, and each find closes the earlier sessions, so a session
 * never outlives the slot list it came from.
 */
#include "tools/keywarden/token_manager.h"

#include <algorithm>
#include <limits>

#include "tools/keywarden/format_request.h"

namespace vt::keywarden {
namespace {

// The format record holds two PINs: wiped when it goes.
struct wiped_format_info : M_FORMAT_INFO {
  // Value-initialises the base, so any field to_format_info leaves alone starts at zero.
  wiped_format_info() : M_FORMAT_INFO{} {}
  wiped_format_info(const wiped_format_info&) = delete;
  wiped_format_info& operator=(const wiped_format_info&) = delete;
  ~wiped_format_info() {
    // Volatile writes through a byte view keep the compiler from dropping the wipe of an object
    // that is about to die.
    volatile auto* p = reinterpret_cast<volatile unsigned char*>(static_cast<M_FORMAT_INFO*>(this));
    for (std::size_t i = 0; i < sizeof(M_FORMAT_INFO); ++i) p[i] = 0;
  }
};

// Module return codes pass through unchanged, so the caller sees the failing CK_RV itself.
kw_status status_of(CK_RV rv) { return static_cast<kw_status>(rv); }

}  // namespace

token_manager::~token_manager() {
  if (library_) uninit();
}

kw_status token_manager::init(const char* library) {
  if (library_) return KW_ERR_ALREADY_INITIALIZED;
  if (library == nullptr) return KW_ERR_ARGUMENTS;
  auto loaded = module_library::open(library);
  if (!loaded) return KW_ERR_LOAD_FAILED;
  const auto get_list = reinterpret_cast<CK_C_GetFunctionList>(loaded->symbol("C_GetFunctionList"));
  const auto get_ext = reinterpret_cast<CK_M_GetExtFunctionList>(loaded->symbol("M_GetExtFunctionList"));
  // Both tables are required because a module without the extension list cannot format, so init
  // fails before C_Initialize is ever called.
  if (get_list == nullptr || get_ext == nullptr) return KW_ERR_NO_FUNCTION_LIST;
  CK_FUNCTION_LIST* f = nullptr;
  M_FUNCTION_LIST* m = nullptr;
  if (get_list(&f) != CKR_OK || f == nullptr || get_ext(&m) != CKR_OK || m == nullptr || m->M_FormatToken == nullptr)
    return KW_ERR_NO_FUNCTION_LIST;

  // Another user in this process may have initialised the module already: it
  // is then theirs to finalise.
  const CK_RV rv = f->C_Initialize(nullptr);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return status_of(rv);
  finalize_ = rv == CKR_OK;
  // State is stored only after every step has succeeded; any earlier return drops `loaded`, which
  // unloads the file.
  library_ = std::move(loaded);
  f_ = f;
  m_ = m;
  return KW_OK;
}

kw_status token_manager::find(kw_token_handle* handles, std::uint32_t* count) {
  if (!library_) return KW_ERR_NOT_INITIALIZED;
  if (handles == nullptr || count == nullptr) return KW_ERR_ARGUMENTS;
  const std::uint32_t capacity = *count;
  *count = 0;
  // The previous search's sessions and slots are dropped first, so after a failed search no old
  // index or handle is accepted.
  close_sessions();
  found_.clear();

  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = CKR_OK;
  // A token that arrives between the two calls makes the list longer: ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CK_ULONG n = 0;
    if (rv = f_->C_GetSlotList(CK_TRUE, nullptr, &n); rv != CKR_OK) return status_of(rv);
    slots.resize(n);
    rv = f_->C_GetSlotList(CK_TRUE, slots.data(), &n);
    // The slot count grew between the two calls, so the loop sizes again; after three such rounds
    // rv is still CKR_BUFFER_TOO_SMALL and is returned below.
    if (rv == CKR_BUFFER_TOO_SMALL) continue;
    if (rv != CKR_OK) return status_of(rv);
    slots.resize(n);
    break;
  }
  if (rv != CKR_OK) return status_of(rv);
  // *count reports the size needed, capped at the largest uint32_t, and nothing is written to
  // handles; for example, 40 slots with a capacity of 32 give *count 40 and
  // KW_ERR_TABLE_TOO_SMALL.
  if (slots.size() > capacity) {
    *count = static_cast<std::uint32_t>(std::min<std::size_t>(slots.size(), std::numeric_limits<std::uint32_t>::max()));
    return KW_ERR_TABLE_TOO_SMALL;
  }
  // Handles are 32-bit, so a slot ID that does not fit could not be matched again by format; the
  // whole search is refused instead.
  if (std::any_of(slots.begin(), slots.end(),
                  [](CK_SLOT_ID s) { return s > std::numeric_limits<kw_token_handle>::max(); }))
    return KW_ERR_INTERNAL;

  found_ = std::move(slots);
  for (std::size_t i = 0; i < found_.size(); ++i) handles[i] = static_cast<kw_token_handle>(found_[i]);
  *count = static_cast<std::uint32_t>(found_.size());
  return KW_OK;
}

kw_status token_manager::connect(std::uint32_t index) {
  if (!library_) return KW_ERR_NOT_INITIALIZED;
  if (index >= found_.size()) return KW_ERR_NO_SUCH_TOKEN;
  const CK_SLOT_ID slot = found_[index];
  // Connecting twice to the same slot keeps the first session and succeeds.
  if (session_of(slot) != nullptr) return KW_OK;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  const CK_RV rv = f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return status_of(rv);
  sessions_.emplace_back(slot, session);
  return KW_OK;
}

kw_status token_manager::format(kw_token_handle handle, const kw_format_params* params) {
  if (!library_) return KW_ERR_NOT_INITIALIZED;
  if (params == nullptr) return KW_ERR_ARGUMENTS;
  const CK_SLOT_ID slot = handle;
  // The handle must be a slot ID from the latest find, not merely a present slot.
  if (std::find(found_.begin(), found_.end(), slot) == found_.end()) return KW_ERR_NO_SUCH_TOKEN;
  const CK_SESSION_HANDLE* session = session_of(slot);
  if (session == nullptr) return KW_ERR_NOT_CONNECTED;

  // The request lives only in this scope, so its PINs are wiped on every return path, a policy
  // failure included.
  wiped_format_info request;
  if (kw_status s = to_format_info(*params, request); s != KW_OK) return s;
  return status_of(m_->M_FormatToken(*session, &request));
}

kw_status token_manager::uninit() {
  if (!library_) return KW_ERR_NOT_INITIALIZED;
  close_sessions();
  found_.clear();
  // A module that someone else initialised is left initialised for them.
  if (finalize_) f_->C_Finalize(nullptr);
  f_ = nullptr;
  m_ = nullptr;
  finalize_ = false;
  library_.reset();
  return KW_OK;
}

void token_manager::close_sessions() {
  // A session whose token went away is already gone: its result does not matter.
  for (const auto& [slot, session] : sessions_) f_->C_CloseSession(session);
  sessions_.clear();
}

// A linear search; sessions_ holds at most one entry per slot because connect checks here first.
const CK_SESSION_HANDLE* token_manager::session_of(CK_SLOT_ID slot) const {
  const auto it = std::find_if(sessions_.begin(), sessions_.end(), [slot](const auto& e) { return e.first == slot; });
  return it == sessions_.end() ? nullptr : &it->second;
}

}  // namespace vt::keywarden
