// The frame of every export, as one table: every export but C_Initialize
// and the two table getters refuses to run uninitialised, before anything
// else; then the argument tests it makes before any lookup, and the order of
// its lookups (slot, session, token of the session, object), each failing
// with its own code. Tokens and sessions are placed through the
// core-test module's hooks; a token there has no reader.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "tests/api/core/loaded_module.h"

namespace vt::test {
namespace {

// The slot, session and object named by every export call, whichever of them the export takes.
struct handles {
  CK_SLOT_ID slot;
  CK_SESSION_HANDLE session;
  CK_OBJECT_HANDLE object;
};

// Entry points of the loaded module: the standard and vendor function lists, plus two vendor
// functions fetched by symbol name and called through these pointers rather than through m.
struct module_calls {
  CK_FUNCTION_LIST* f;
  M_FUNCTION_LIST* m;
  CK_M_CheckUserLogin check_user_login;
  CK_M_UpdateSessionState update_session_state;
};

// Buffers for sane arguments; lengths are reset before every call.
struct scratch {
  // Only the first three input bytes are set; calls pass lengths of 3, 8 or 16 from here.
  CK_BYTE in[64] = {1, 2, 3};
  CK_BYTE out[4096];
  CK_ULONG out_len;
  CK_ULONG count;
  // SHA-256 with no parameter; this same mechanism is passed to every Init export.
  CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
  // A label attribute with no value, used as the one-entry template of every call that takes a
  // template.
  CK_ATTRIBUTE attribute{CKA_LABEL, nullptr, 0};
  CK_OBJECT_HANDLE object, object2;
  CK_SESSION_HANDLE session;
  // slots holds eight entries, matching the count that fresh() sets for C_GetSlotList.
  CK_SLOT_ID slot, slots[8];
  CK_MECHANISM_TYPE mechanisms[64];
  CK_INFO info;
  CK_SLOT_INFO slot_info;
  CK_TOKEN_INFO token_info;
  CK_SESSION_INFO session_info;
  CK_MECHANISM_INFO mechanism_info;
  M_USER_INFO user_info;
  M_FORMAT_INFO format{};
  // Eight PIN characters plus the terminator; calls pass length 8.
  CK_UTF8CHAR pin[9] = "12345678";
  // A 32-byte blank-padded label plus the terminator.
  CK_UTF8CHAR label[33] = "label                           ";
  CK_BYTE flag1, flag2;
  CK_ULONG bits1, bits2;
};

// One static scratch serves every call, so only out_len and count are reset here: out_len to the
// 4096 bytes of out and count to the eight entries of slots. Anything else an export writes stays
// there for the next call.
scratch& fresh() {
  static scratch s;
  s.out_len = sizeof s.out;
  s.count = 8;
  return s;
}

using invoke = std::function<CK_RV(const module_calls&, const handles&)>;

// A call of one export: `c` is the module, `h` the handles to name, `s` scratch.
#define CALL(expr)                                               \
  [](const module_calls& c, const handles& h) -> CK_RV {        \
    scratch& s = fresh();                                        \
    (void)c, (void)h, (void)s;                                   \
    return expr;                                                 \
  }

// Which lookups an export makes before its server runs, and so which tokens and sessions the test
// places to walk it past each step.
enum class chain {
  none,                  // no lookup
  slot_invalid,          // token by slot ID, else CKR_TOKEN_NOT_PRESENT or CKR_SLOT_ID_INVALID
  slot_removed,          // the same lookup, for the exports that answer device information
  session,               // session only
  session_token,         // session, then the token of its slot
  so_session_token,      // session, which must be the SO's, then its token
  session_token_object,  // session, its token, then the object
};

// One bad-argument call and the code it must give once initialised, even with handles that name
// nothing.
struct arg_test {
  const char* what;
  invoke call;
  CK_RV expected;
};

// One export: its name, its lookup chain, a call with sane arguments, its argument tests and its
// result once past the lookups.
struct export_row {
  const char* name;
  chain lookups;
  invoke call;  // with sane arguments
  std::vector<arg_test> arg_tests;
  // When empty, the test checks only that the result is none of the lookup failures.
  std::optional<CK_RV> served = {};  // result once past the lookups, where the frame fixes it
};

const CK_RV ARGS = CKR_ARGUMENTS_BAD;

// clang-format off
const std::vector<export_row>& rows() {
  // Built once, on first use, and shared by every row and pass. C_OpenSession answers
  // CKR_SESSION_PARALLEL_NOT_SUPPORTED for missing CKF_SERIAL_SESSION although phSession is also
  // null, and C_Login answers CKR_USER_TYPE_INVALID for user type 3 before any session lookup.
  // Rows with chain::none and a served code, such as C_GetOperationState, give that code whatever
  // the handles name, while C_SignRecover finds its session before its CKR_FUNCTION_NOT_SUPPORTED.
  static const std::vector<export_row> table = {
    {"C_GetInfo", chain::none, CALL(c.f->C_GetInfo(&s.info)),
     {{"pInfo null", CALL(c.f->C_GetInfo(nullptr)), ARGS}}, CKR_OK},
    {"C_GetSlotList", chain::none, CALL(c.f->C_GetSlotList(CK_TRUE, s.slots, &s.count)),
     {{"pulCount null", CALL(c.f->C_GetSlotList(CK_FALSE, s.slots, nullptr)), ARGS}}, CKR_OK},
    {"C_GetSlotInfo", chain::slot_invalid, CALL(c.f->C_GetSlotInfo(h.slot, &s.slot_info)),
     {{"pInfo null", CALL(c.f->C_GetSlotInfo(h.slot, nullptr)), ARGS}}, CKR_OK},
    {"C_GetTokenInfo", chain::slot_removed, CALL(c.f->C_GetTokenInfo(h.slot, &s.token_info)),
     {{"pInfo null", CALL(c.f->C_GetTokenInfo(h.slot, nullptr)), ARGS}}},
    {"C_GetMechanismList", chain::slot_invalid,
     CALL(c.f->C_GetMechanismList(h.slot, s.mechanisms, &s.count)),
     {{"pulCount null", CALL(c.f->C_GetMechanismList(h.slot, s.mechanisms, nullptr)), ARGS}}},
    {"C_GetMechanismInfo", chain::slot_invalid,
     CALL(c.f->C_GetMechanismInfo(h.slot, CKM_SHA256, &s.mechanism_info)),
     {{"pInfo null", CALL(c.f->C_GetMechanismInfo(h.slot, CKM_SHA256, nullptr)), ARGS}}},
    {"C_InitToken", chain::slot_invalid, CALL(c.f->C_InitToken(h.slot, s.pin, 8, s.label)), {}},
    {"C_WaitForSlotEvent", chain::none,
     CALL(c.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s.slot, nullptr)),
     {{"flags other than 0 and CKF_DONT_BLOCK", CALL(c.f->C_WaitForSlotEvent(2, &s.slot, nullptr)), ARGS}}},
    {"C_InitPIN", chain::so_session_token, CALL(c.f->C_InitPIN(h.session, s.pin, 8)), {}},
    {"C_SetPIN", chain::session_token, CALL(c.f->C_SetPIN(h.session, s.pin, 8, s.pin, 8)), {}},
    {"C_OpenSession", chain::slot_invalid,
     CALL(c.f->C_OpenSession(h.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s.session)),
     {{"flags without CKF_SERIAL_SESSION (tested before phSession)",
       CALL(c.f->C_OpenSession(h.slot, 0, nullptr, nullptr, nullptr)), CKR_SESSION_PARALLEL_NOT_SUPPORTED},
      {"phSession null", CALL(c.f->C_OpenSession(h.slot, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr)), ARGS}}},
    {"C_CloseSession", chain::session, CALL(c.f->C_CloseSession(h.session)), {}},
    {"C_CloseAllSessions", chain::slot_invalid, CALL(c.f->C_CloseAllSessions(h.slot)), {}, CKR_OK},
    {"C_GetSessionInfo", chain::session_token, CALL(c.f->C_GetSessionInfo(h.session, &s.session_info)),
     {{"pInfo null", CALL(c.f->C_GetSessionInfo(h.session, nullptr)), ARGS}}},
    {"C_GetOperationState", chain::none, CALL(c.f->C_GetOperationState(h.session, s.out, &s.out_len)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SetOperationState", chain::none, CALL(c.f->C_SetOperationState(h.session, s.in, 3, 0, 0)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_Login", chain::session_token, CALL(c.f->C_Login(h.session, CKU_USER, s.pin, 8)),
     {{"userType above 2 (tested before the session)", CALL(c.f->C_Login(h.session, 3, s.pin, 8)),
       CKR_USER_TYPE_INVALID}}},
    {"C_Logout", chain::session_token, CALL(c.f->C_Logout(h.session)), {}},
    {"C_CreateObject", chain::session_token,
     CALL(c.f->C_CreateObject(h.session, &s.attribute, 1, &s.object)), {}},
    {"C_CopyObject", chain::session_token_object,
     CALL(c.f->C_CopyObject(h.session, h.object, &s.attribute, 1, &s.object)), {}},
    {"C_DestroyObject", chain::session_token_object, CALL(c.f->C_DestroyObject(h.session, h.object)), {}},
    {"C_GetObjectSize", chain::session_token_object,
     CALL(c.f->C_GetObjectSize(h.session, h.object, &s.count)), {}},
    {"C_GetAttributeValue", chain::session_token_object,
     CALL(c.f->C_GetAttributeValue(h.session, h.object, &s.attribute, 1)),
     {{"pTemplate null", CALL(c.f->C_GetAttributeValue(h.session, h.object, nullptr, 1)), ARGS}}},
    {"C_SetAttributeValue", chain::session_token_object,
     CALL(c.f->C_SetAttributeValue(h.session, h.object, &s.attribute, 1)),
     {{"pTemplate null", CALL(c.f->C_SetAttributeValue(h.session, h.object, nullptr, 1)), ARGS}}},
    // An empty template may be null.
    {"C_FindObjectsInit", chain::session_token, CALL(c.f->C_FindObjectsInit(h.session, nullptr, 0)),
     {{"pTemplate null with ulCount 1", CALL(c.f->C_FindObjectsInit(h.session, nullptr, 1)), ARGS}}},
    {"C_FindObjects", chain::session, CALL(c.f->C_FindObjects(h.session, &s.object, 1, &s.count)),
     {{"pulObjectCount null", CALL(c.f->C_FindObjects(h.session, &s.object, 1, nullptr)), ARGS},
      {"phObject null", CALL(c.f->C_FindObjects(h.session, nullptr, 0, &s.count)), ARGS}}},
    {"C_FindObjectsFinal", chain::none, CALL(c.f->C_FindObjectsFinal(h.session)), {}, CKR_OK},
    {"C_EncryptInit", chain::session_token_object,
     CALL(c.f->C_EncryptInit(h.session, &s.mechanism, h.object)),
     {{"pMechanism null", CALL(c.f->C_EncryptInit(h.session, nullptr, h.object)), ARGS}}},
    {"C_Encrypt", chain::session_token,
     CALL(c.f->C_Encrypt(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pData null", CALL(c.f->C_Encrypt(h.session, nullptr, 3, s.out, &s.out_len)), ARGS},
      {"pulEncryptedDataLen null", CALL(c.f->C_Encrypt(h.session, s.in, 3, s.out, nullptr)), ARGS}}},
    {"C_EncryptUpdate", chain::session_token,
     CALL(c.f->C_EncryptUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pPart null", CALL(c.f->C_EncryptUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_EncryptFinal", chain::session_token, CALL(c.f->C_EncryptFinal(h.session, s.out, &s.out_len)), {}},
    {"C_DecryptInit", chain::session_token_object,
     CALL(c.f->C_DecryptInit(h.session, &s.mechanism, h.object)),
     {{"pMechanism null", CALL(c.f->C_DecryptInit(h.session, nullptr, h.object)), ARGS}}},
    {"C_Decrypt", chain::session_token,
     CALL(c.f->C_Decrypt(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pEncryptedData null", CALL(c.f->C_Decrypt(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_DecryptUpdate", chain::session_token,
     CALL(c.f->C_DecryptUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pEncryptedPart null", CALL(c.f->C_DecryptUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_DecryptFinal", chain::session_token, CALL(c.f->C_DecryptFinal(h.session, s.out, &s.out_len)), {}},
    {"C_DigestInit", chain::session_token, CALL(c.f->C_DigestInit(h.session, &s.mechanism)),
     {{"pMechanism null", CALL(c.f->C_DigestInit(h.session, nullptr)), ARGS}}},
    {"C_Digest", chain::session_token, CALL(c.f->C_Digest(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pData null", CALL(c.f->C_Digest(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_DigestUpdate", chain::session_token, CALL(c.f->C_DigestUpdate(h.session, s.in, 3)),
     {{"pPart null", CALL(c.f->C_DigestUpdate(h.session, nullptr, 3)), ARGS}}},
    {"C_DigestKey", chain::session_token_object, CALL(c.f->C_DigestKey(h.session, h.object)), {}},
    {"C_DigestFinal", chain::session_token, CALL(c.f->C_DigestFinal(h.session, s.out, &s.out_len)), {}},
    {"C_SignInit", chain::session_token_object, CALL(c.f->C_SignInit(h.session, &s.mechanism, h.object)),
     {{"pMechanism null", CALL(c.f->C_SignInit(h.session, nullptr, h.object)), ARGS}}},
    {"C_Sign", chain::session_token, CALL(c.f->C_Sign(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pData null", CALL(c.f->C_Sign(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_SignUpdate", chain::session_token, CALL(c.f->C_SignUpdate(h.session, s.in, 3)),
     {{"pPart null", CALL(c.f->C_SignUpdate(h.session, nullptr, 3)), ARGS}}},
    {"C_SignFinal", chain::session_token, CALL(c.f->C_SignFinal(h.session, s.out, &s.out_len)), {}},
    {"C_SignRecoverInit", chain::none, CALL(c.f->C_SignRecoverInit(h.session, &s.mechanism, h.object)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_SignRecover", chain::session, CALL(c.f->C_SignRecover(h.session, s.in, 3, s.out, &s.out_len)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_VerifyInit", chain::session_token_object,
     CALL(c.f->C_VerifyInit(h.session, &s.mechanism, h.object)),
     {{"pMechanism null", CALL(c.f->C_VerifyInit(h.session, nullptr, h.object)), ARGS}}},
    {"C_Verify", chain::session_token, CALL(c.f->C_Verify(h.session, s.in, 3, s.out, 64)),
     {{"pData null", CALL(c.f->C_Verify(h.session, nullptr, 3, s.out, 64)), ARGS}}},
    {"C_VerifyUpdate", chain::session_token, CALL(c.f->C_VerifyUpdate(h.session, s.in, 3)),
     {{"pPart null", CALL(c.f->C_VerifyUpdate(h.session, nullptr, 3)), ARGS}}},
    {"C_VerifyFinal", chain::session_token, CALL(c.f->C_VerifyFinal(h.session, s.out, 64)), {}},
    {"C_VerifyRecoverInit", chain::none, CALL(c.f->C_VerifyRecoverInit(h.session, &s.mechanism, h.object)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_VerifyRecover", chain::none, CALL(c.f->C_VerifyRecover(h.session, s.in, 3, s.out, &s.out_len)),
     {}, CKR_FUNCTION_NOT_SUPPORTED},
    {"C_DigestEncryptUpdate", chain::session_token,
     CALL(c.f->C_DigestEncryptUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pPart null", CALL(c.f->C_DigestEncryptUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_DecryptDigestUpdate", chain::session_token,
     CALL(c.f->C_DecryptDigestUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pEncryptedPart null", CALL(c.f->C_DecryptDigestUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_SignEncryptUpdate", chain::session_token,
     CALL(c.f->C_SignEncryptUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pPart null", CALL(c.f->C_SignEncryptUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_DecryptVerifyUpdate", chain::session_token,
     CALL(c.f->C_DecryptVerifyUpdate(h.session, s.in, 3, s.out, &s.out_len)),
     {{"pEncryptedPart null", CALL(c.f->C_DecryptVerifyUpdate(h.session, nullptr, 3, s.out, &s.out_len)), ARGS}}},
    {"C_GenerateKey", chain::session_token,
     CALL(c.f->C_GenerateKey(h.session, &s.mechanism, &s.attribute, 1, &s.object)), {}},
    {"C_GenerateKeyPair", chain::session_token,
     CALL(c.f->C_GenerateKeyPair(h.session, &s.mechanism, &s.attribute, 1, &s.attribute, 1, &s.object, &s.object2)),
     {}},
    {"C_WrapKey", chain::session_token,
     CALL(c.f->C_WrapKey(h.session, &s.mechanism, h.object, h.object, s.out, &s.out_len)), {}},
    {"C_UnwrapKey", chain::session_token,
     CALL(c.f->C_UnwrapKey(h.session, &s.mechanism, h.object, s.in, 16, &s.attribute, 1, &s.object)), {}},
    {"C_DeriveKey", chain::session_token,
     CALL(c.f->C_DeriveKey(h.session, &s.mechanism, h.object, &s.attribute, 1, &s.object)), {}},
    {"C_SeedRandom", chain::session_token, CALL(c.f->C_SeedRandom(h.session, s.in, 3)),
     {{"null seed", CALL(c.f->C_SeedRandom(h.session, nullptr, 3)), ARGS}}, CKR_OK},
    {"C_GenerateRandom", chain::session_token, CALL(c.f->C_GenerateRandom(h.session, s.out, 16)), {}},
    {"C_GetFunctionStatus", chain::none, CALL(c.f->C_GetFunctionStatus(h.session)), {},
     CKR_FUNCTION_NOT_PARALLEL},
    {"C_CancelFunction", chain::none, CALL(c.f->C_CancelFunction(h.session)), {},
     CKR_FUNCTION_NOT_PARALLEL},
    {"M_GetUserInfo", chain::slot_removed, CALL(c.m->M_GetUserInfo(h.slot, CKU_USER, &s.user_info)),
     {{"null info", CALL(c.m->M_GetUserInfo(h.slot, CKU_USER, nullptr)), ARGS}}},
    {"M_GetTokenExtInfo", chain::slot_removed, CALL(c.m->M_GetTokenExtInfo(h.slot, s.out)), {}},
    {"M_UnblockUserPin", chain::session_token,
     CALL(c.m->M_UnblockUserPin(h.session, s.pin, 8, s.pin, 8)), {}},
    {"M_RemoteUnblockPin", chain::session_token,
     CALL(c.m->M_RemoteUnblockPin(h.session, s.in, 8, s.pin, 8)), {}},
    {"M_SetTokenLabel", chain::session_token, CALL(c.m->M_SetTokenLabel(h.session, s.label)), {}},
    {"M_ReloadObjects", chain::session_token, CALL(c.m->M_ReloadObjects(h.session)), {}},
    {"M_CheckUserLogin", chain::session_token, CALL(c.check_user_login(h.session)), {}},
    {"M_FormatToken", chain::session_token, CALL(c.m->M_FormatToken(h.session, &s.format)), {}},
    {"M_CreateContainer", chain::session_token, CALL(c.m->M_CreateContainer(h.session, "c1")), {}},
    {"M_DeleteContainer", chain::session_token, CALL(c.m->M_DeleteContainer(h.session, "c1")), {}},
    {"M_EnumContainer", chain::session_token, CALL(c.m->M_EnumContainer(h.session, s.out, &s.out_len)), {}},
    {"M_GetContainerInfo", chain::session_token,
     CALL(c.m->M_GetContainerInfo(h.session, "c1", 0, &s.bits1, &s.bits2, &s.flag1, &s.flag2)), {}},
    {"M_UpdateSessionState", chain::session_token, CALL(c.update_session_state(h.session, 2)), {}},
    {"M_CancelWaitForSlotEvent", chain::none, CALL(c.m->M_CancelWaitForSlotEvent(1)), {}, CKR_OK},
  };
  return table;
}
// clang-format on

class ExportTable : public ::testing::Test {
 protected:
  // Declared first so that it is constructed before calls and the hook pointers, which all read
  // from it; members are initialised in declaration order.
  loaded_module mod{VT_CORE_TEST_MODULE};
  module_calls calls{mod.f, mod.m, mod.symbol<CK_M_CheckUserLogin>("M_CheckUserLogin"),
                     mod.symbol<CK_M_UpdateSessionState>("M_UpdateSessionState")};
  // The test hooks are C exports of the core-test module, fetched by name like the vendor
  // functions.
  void (*reset)() = mod.symbol<void (*)()>("vt_test_reset");
  void (*add_token)(CK_SLOT_ID) = mod.symbol<void (*)(CK_SLOT_ID)>("vt_test_add_token");
  CK_SESSION_HANDLE (*add_session)(CK_SLOT_ID, CK_STATE) =
      mod.symbol<CK_SESSION_HANDLE (*)(CK_SLOT_ID, CK_STATE)>("vt_test_add_session");
};

// The slot where tokens and sessions are placed; slot 9, used for the empty case, never gets
// anything.
constexpr CK_SLOT_ID slot = 5;
// This handle is never created, so any object lookup with it fails.
constexpr CK_OBJECT_HANDLE unknown_object = 0xDEAD;

// What the first lookup gives when nothing has been placed.
std::optional<CK_RV> first_failure(const export_row& row) {
  switch (row.lookups) {
    case chain::none: return row.served;
    case chain::slot_invalid:
    case chain::slot_removed: return CKR_SLOT_ID_INVALID;  // slot 9 is no slot of the full list
    default: return CKR_SESSION_HANDLE_INVALID;
  }
}

// Once past every lookup the export reaches its server: the frame's own
// result where it fixes one, and in any case none of the lookup failures.
void expect_served(const export_row& row, CK_RV rv, std::initializer_list<CK_RV> lookup_failures) {
  // A fixed served code must match exactly; otherwise any result except the listed lookup failures
  // is accepted, since the table fixes no answer for the server.
  if (row.served) {
    EXPECT_EQ(rv, *row.served) << "once past the lookups";
    return;
  }
  for (CK_RV failure : lookup_failures)
    EXPECT_NE(rv, failure) << "a lookup that should have succeeded failed";
}

// For each row, the init and argument checks run first with handles that name nothing; then,
// initialised, the lookups are walked one step at a time.
TEST_F(ExportTable, EachExportTestsInitArgumentsAndLookupsInOrder) {
  // Slot 9, session 4242 and object 0xDEAD; after reset none of them exist.
  const handles nothing{9, 4242, unknown_object};
  for (const export_row& row : rows()) {
    SCOPED_TRACE(row.name);
    // The uninitialised pass runs first, while the previous row's C_Finalize still holds.
    for (bool initialised : {false, true}) {
      SCOPED_TRACE(initialised ? "initialised" : "uninitialised");
      if (initialised) {
        ASSERT_EQ(calls.f->C_Initialize(nullptr), CKR_OK);
      }
      // Tokens and sessions are cleared in both passes, so nothing from an earlier row can satisfy
      // a lookup.
      reset();
      const bool refused = !initialised;
      // Uninitialised, every row must give CKR_CRYPTOKI_NOT_INITIALIZED. Initialised, a row gives
      // its first lookup failure, for example CKR_SLOT_ID_INVALID for C_GetSlotInfo on slot 9.
      std::optional<CK_RV> expected = refused ? CKR_CRYPTOKI_NOT_INITIALIZED : first_failure(row);
      CK_RV rv = row.call(calls, nothing);
      // An export with no lookups and no served code has its result left unchecked here.
      if (expected) {
        EXPECT_EQ(rv, *expected);
      }
      // Uninitialised, bad arguments still give CKR_CRYPTOKI_NOT_INITIALIZED, so the init test
      // comes first. Initialised, they give their own code although the handles name nothing, so
      // argument tests come before any lookup.
      for (const arg_test& a : row.arg_tests)
        EXPECT_EQ(a.call(calls, nothing), refused ? CKR_CRYPTOKI_NOT_INITIALIZED : a.expected) << a.what;
    }

    // The lookups one step at a time (initialised).
    auto session_on_slot = [&](CK_STATE state) {
      reset();
      return handles{slot, add_session(slot, state), unknown_object};
    };
    switch (row.lookups) {
      case chain::none:
        break;
      case chain::slot_invalid:
      case chain::slot_removed: {
        // A token on slot 5 lets the slot lookup pass; these exports take only the slot, so
        // session 0 goes unused.
        reset();
        add_token(slot);
        expect_served(row, row.call(calls, {slot, 0, unknown_object}),
                      {CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED});
        break;
      }
      case chain::session: {
        // A session whose token has gone still reaches its server.
        handles h = session_on_slot(CKS_RW_PUBLIC_SESSION);
        // Neither CKR_SESSION_HANDLE_INVALID nor CKR_DEVICE_REMOVED may come back, since the
        // session exists and these exports make no token lookup.
        expect_served(row, row.call(calls, h), {CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED});
        break;
      }
      case chain::so_session_token: {
        handles h = session_on_slot(CKS_RW_USER_FUNCTIONS);
        EXPECT_EQ(row.call(calls, h), CKR_USER_NOT_LOGGED_IN) << "the state is tested before the token";
        // The SO's session passes the state test and then meets the empty slot, giving
        // CKR_DEVICE_REMOVED.
        h = session_on_slot(CKS_RW_SO_FUNCTIONS);
        EXPECT_EQ(row.call(calls, h), CKR_DEVICE_REMOVED);
        // add_token does not reset, so h stays valid and the same session now passes every lookup.
        add_token(slot);
        expect_served(row, row.call(calls, h),
                      {CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED, CKR_USER_NOT_LOGGED_IN});
        break;
      }
      case chain::session_token:
      case chain::session_token_object: {
        // A public session on slot 5 with no token, so the token lookup for the session fails with
        // CKR_DEVICE_REMOVED.
        handles h = session_on_slot(CKS_RW_PUBLIC_SESSION);
        EXPECT_EQ(row.call(calls, h), CKR_DEVICE_REMOVED);
        add_token(slot);
        // With the token in place, object exports stop at object 0xDEAD, while the others reach
        // their server.
        if (row.lookups == chain::session_token_object) {
          EXPECT_EQ(row.call(calls, h), CKR_OBJECT_HANDLE_INVALID);
        } else {
          expect_served(row, row.call(calls, h), {CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED});
        }
        break;
      }
    }
    // Finalising here is what makes the next row's first pass run uninitialised.
    ASSERT_EQ(calls.f->C_Finalize(nullptr), CKR_OK);
  }
}

}  // namespace
}  // namespace vt::test
