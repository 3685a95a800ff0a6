// KeyWarden against simulated tokens: find, connect and format blank and
// formatted tokens; the policy checks that keep a token unchanged; the
// statuses of calls out of order; modules that cannot be used.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/api/slots/sim_fixture.h"
#include "tools/keywarden/keywarden.h"

namespace vt::test {
namespace {

// The PINs of the successful format. The refusal cases below drop or add characters to them, and
// eight characters sits exactly on the minimum of 8 that TOOL_POLICY sets for both PINs.
constexpr char SETTINGS_SO_PIN[] = "qerbo584";
constexpr char SETTINGS_USER_PIN[] = "95173804";
using policy_bytes = std::array<std::uint8_t, 6>;
// The refusal cases below read the six bytes in this order: user PIN tries, SO PIN tries, SO PIN
// minimum length, SO PIN maximum length, user PIN minimum length, user PIN maximum length.
constexpr policy_bytes TOOL_POLICY{10, 10, 8, 16, 8, 16};

// Builds the record token_format takes. r{} zeroes every field first, so each text is copied
// without a terminator and the bytes after it stay zero. Label, manufacturer and model are fixed;
// only the PINs and the policy vary per call.
kw_format_params record(const std::string& so_pin, const std::string& user_pin, policy_bytes policy = TOOL_POLICY) {
  kw_format_params r{};
  const auto put = [](std::uint8_t* field, const std::string& text) { std::memcpy(field, text.data(), text.size()); };
  put(r.label, "Korvex Vantoria");
  put(r.manufacturer, "Talvern");
  put(r.model, "Talvern");
  put(r.so_pin, so_pin);
  put(r.user_pin, user_pin);
  std::memcpy(r.policy, policy.data(), policy.size());
  return r;
}

class KeyWarden : public ::testing::Test {
 protected:
  // Each test starts from an empty simulator. f is the test's own function table, through which it
  // checks what the tool's calls left on the tokens, such as the session token_connect opens.
  void SetUp() override {
    vtsim::reset_all();
    f = module_environment::module->f;
  }
  void TearDown() override {
    // Runs whether or not the test still has the tool initialised. When it is not, the call
    // returns KW_ERR_NOT_INITIALIZED, as a test below checks, and that status is ignored here.
    uninit_pkcs11();
    vtsim::reset_all();
  }

  // Adds a reader holding a fresh simulated card. The returned token lets a test count the
  // exchanges sent to it.
  std::shared_ptr<vtsim::token> insert(const char* reader) {
    EXPECT_TRUE(vtsim::add_reader(reader));
    auto token = vtsim::token::create({});
    EXPECT_TRUE(vtsim::insert_card(reader, token));
    return token;
  }

  // token_find with a table of 32, as token_init calls it.
  std::vector<kw_token_handle> find() {
    std::array<kw_token_handle, 32> table{};
    std::uint32_t count = 32;
    EXPECT_EQ(token_find(table.data(), &count), KW_OK);
    // token_find rewrites count as the number of tokens found, so only the first count entries of
    // the table are returned.
    return {table.begin(), table.begin() + count};
  }

  // A search and a session on every token found, as token_init does.
  std::vector<kw_token_handle> find_and_connect() {
    const auto tokens = find();
    // token_connect takes the position in the last search's result, not the handle: 0 and 1 for
    // two tokens.
    for (std::uint32_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(token_connect(i), KW_OK);
    return tokens;
  }

  // Opens a read-write session of its own, logs in, logs out only if the login succeeded, and
  // always closes the session. No session of its own stays open to change the session counts the
  // tests read. The result is that of C_Login, or of C_OpenSession if opening failed.
  CK_RV login(CK_SLOT_ID slot, CK_USER_TYPE user, const char* pin) {
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    if (CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h); rv != CKR_OK) return rv;
    const CK_RV rv = f->C_Login(h, user, utf8(pin), len(pin));
    if (rv == CKR_OK) f->C_Logout(h);
    f->C_CloseSession(h);
    return rv;
  }

  CK_TOKEN_INFO info(CK_SLOT_ID slot) {
    CK_TOKEN_INFO i{};
    EXPECT_EQ(f->C_GetTokenInfo(slot, &i), CKR_OK);
    return i;
  }

  CK_FUNCTION_LIST* f = nullptr;
};

TEST_F(KeyWarden, FindsConnectsAndFormatsABlankTokenAndThenTheFormattedOne) {
  auto a = insert(READER_A);
  auto b = insert(READER_B);
  ASSERT_EQ(init_pkcs11(VT_SIM_MODULE), KW_OK);
  auto tokens = find_and_connect();
  ASSERT_EQ(tokens.size(), 2u);
  // A kw_token_handle serves as the token's slot ID: info and login pass it straight to
  // C_GetTokenInfo and C_OpenSession.
  const kw_token_handle first = tokens[0];
  EXPECT_EQ(info(first).ulSessionCount, 1u) << "token_connect opened a session";

  const kw_format_params settings_pins = record(SETTINGS_SO_PIN, SETTINGS_USER_PIN);
  ASSERT_EQ(token_format(first, &settings_pins), KW_OK);
  // The count is summed over both cards: exactly one FORMAT_DEVICE exchange, so the second card
  // got none.
  EXPECT_EQ(a->exchanges(ins::FORMAT_DEVICE) + b->exchanges(ins::FORMAT_DEVICE), 1u) << "only the token asked for";
  const CK_TOKEN_INFO formatted = info(first);
  EXPECT_EQ(trimmed(formatted.label), "Korvex Vantoria");
  EXPECT_EQ(trimmed(formatted.manufacturerID), "Talvern");
  EXPECT_TRUE(formatted.flags & CKF_TOKEN_INITIALIZED);
  EXPECT_FALSE(info(tokens[1]).flags & CKF_TOKEN_INITIALIZED);
  EXPECT_EQ(login(first, CKU_SO, SETTINGS_SO_PIN), CKR_OK);
  EXPECT_EQ(login(first, CKU_USER, SETTINGS_USER_PIN), CKR_OK);

  // A formatted token is formatted again after a new search.
  tokens = find_and_connect();
  // Handles stay the same across searches, so the first token's handle still names it.
  ASSERT_EQ(tokens.front(), first);
  const kw_format_params new_pins = record("so-pin-0002", "user-pin-0002");
  ASSERT_EQ(token_format(first, &new_pins), KW_OK);
  // Formatting again replaced the SO PIN, so the one set first is now refused.
  EXPECT_EQ(login(first, CKU_SO, SETTINGS_SO_PIN), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(first, CKU_SO, "so-pin-0002"), CKR_OK);
  EXPECT_EQ(login(first, CKU_USER, "user-pin-0002"), CKR_OK);
}

TEST_F(KeyWarden, APinOrPolicyTheBytesRefuseChangesNothingOnTheToken) {
  auto token = insert(READER_A);
  ASSERT_EQ(init_pkcs11(VT_SIM_MODULE), KW_OK);
  // Formats once with valid values so the checks below can show that the label and the SO PIN
  // survive every refusal.
  const kw_token_handle slot = find_and_connect().at(0);
  const kw_format_params good = record(SETTINGS_SO_PIN, SETTINGS_USER_PIN);
  ASSERT_EQ(token_format(slot, &good), KW_OK);

  struct refused {
    const char* what;
    kw_format_params params;
    kw_status status;
  };
  // Each case changes one value. For example, "qerbo58" has 7 characters against an SO minimum of
  // 8, and "951738049517" has 12 against a user maximum lowered to 11. Out-of-range PIN lengths
  // give KW_ERR_POLICY and an inconsistent policy gives KW_ERR_ARGUMENTS. A refusal by the module
  // comes back as its CK_RV cast to kw_status.
  const refused cases[] = {
      {"SO PIN below the minimum", record("qerbo58", SETTINGS_USER_PIN), KW_ERR_POLICY},
      {"SO PIN above the maximum", record("qerbo584qerbo5840", SETTINGS_USER_PIN), KW_ERR_POLICY},
      {"user PIN below the minimum", record(SETTINGS_SO_PIN, "9517380"), KW_ERR_POLICY},
      {"user PIN above a tighter maximum", record(SETTINGS_SO_PIN, "951738049517", {10, 10, 8, 16, 8, 11}),
       KW_ERR_POLICY},
      {"a 32-character SO PIN under a maximum of 16", record(std::string(32, 's'), SETTINGS_USER_PIN), KW_ERR_POLICY},
      {"minimum above maximum", record(SETTINGS_SO_PIN, SETTINGS_USER_PIN, {10, 10, 8, 16, 12, 8}), KW_ERR_ARGUMENTS},
      {"maximum above 32", record(SETTINGS_SO_PIN, SETTINGS_USER_PIN, {10, 10, 8, 33, 8, 16}), KW_ERR_ARGUMENTS},
      {"no user PIN tries", record(SETTINGS_SO_PIN, SETTINGS_USER_PIN, {0, 10, 8, 16, 8, 16}), KW_ERR_ARGUMENTS},
      {"more SO PIN tries than the card counts", record(SETTINGS_SO_PIN, SETTINGS_USER_PIN, {10, 16, 8, 16, 8, 16}),
       KW_ERR_ARGUMENTS},
      // Allowed by the bytes, refused by the module: its result comes back.
      {"SO PIN shorter than the module takes", record("qerbo", SETTINGS_USER_PIN, {10, 10, 4, 16, 8, 16}),
       static_cast<kw_status>(CKR_PIN_LEN_RANGE)},
  };
  // Cleared after the good format, so exchanges() counts only what the refused calls sent.
  token->clear_counters();
  for (const auto& c : cases) {
    EXPECT_EQ(token_format(slot, &c.params), c.status) << c.what;
  }
  // Zero exchanges means every refusal, the module's included, happened before anything reached
  // the card.
  EXPECT_EQ(token->exchanges(), 0u) << "nothing was sent to the token";
  EXPECT_EQ(trimmed(info(slot).label), "Korvex Vantoria");
  EXPECT_EQ(login(slot, CKU_SO, SETTINGS_SO_PIN), CKR_OK);
}

TEST_F(KeyWarden, CallsOutOfOrderOrWithBadArgumentsFailWithAStatus) {
  std::array<kw_token_handle, 32> table{};
  std::uint32_t count = 32;
  const kw_format_params params = record(SETTINGS_SO_PIN, SETTINGS_USER_PIN);
  // Before init_pkcs11, every call returns KW_ERR_NOT_INITIALIZED, uninit_pkcs11 included.
  EXPECT_EQ(token_find(table.data(), &count), KW_ERR_NOT_INITIALIZED);
  EXPECT_EQ(token_connect(0), KW_ERR_NOT_INITIALIZED);
  EXPECT_EQ(token_format(0, &params), KW_ERR_NOT_INITIALIZED);
  EXPECT_EQ(uninit_pkcs11(), KW_ERR_NOT_INITIALIZED);

  ASSERT_EQ(init_pkcs11(VT_SIM_MODULE), KW_OK);
  EXPECT_EQ(init_pkcs11(VT_SIM_MODULE), KW_ERR_ALREADY_INITIALIZED);
  // With no reader, the search succeeds with a count of 0.
  EXPECT_TRUE(find().empty()) << "no reader, no token: an empty list";
  EXPECT_EQ(token_find(nullptr, &count), KW_ERR_ARGUMENTS);
  EXPECT_EQ(token_find(table.data(), nullptr), KW_ERR_ARGUMENTS);

  insert(READER_A);
  insert(READER_B);
  // A table of one entry for two tokens: the call fails and writes the needed size, 2, into count.
  count = 1;
  EXPECT_EQ(token_find(table.data(), &count), KW_ERR_TABLE_TOO_SMALL);
  EXPECT_EQ(count, 2u) << "the count says how many entries were needed";
  EXPECT_EQ(token_connect(0), KW_ERR_NO_SUCH_TOKEN) << "a failed search leaves no token to connect";

  const auto tokens = find();
  ASSERT_EQ(tokens.size(), 2u);
  // A search alone opens no session, so formatting needs token_connect first.
  EXPECT_EQ(token_format(tokens[0], &params), KW_ERR_NOT_CONNECTED);
  EXPECT_EQ(token_connect(2), KW_ERR_NO_SUCH_TOKEN);
  ASSERT_EQ(token_connect(0), KW_OK);
  ASSERT_EQ(token_connect(0), KW_OK);
  EXPECT_EQ(info(tokens[0]).ulSessionCount, 1u) << "a second connect keeps the one session";
  // The sum plus one is larger than either handle, so it names no token the search found.
  EXPECT_EQ(token_format(tokens[0] + tokens[1] + 1, &params), KW_ERR_NO_SUCH_TOKEN);
  EXPECT_EQ(token_format(tokens[0], nullptr), KW_ERR_ARGUMENTS);

  // The next search closes the sessions of this one.
  ASSERT_EQ(find().size(), 2u);
  // The new search closed the session token_connect had opened. The token must be connected again
  // before it can be formatted.
  EXPECT_EQ(info(tokens[0]).ulSessionCount, 0u);
  EXPECT_EQ(token_format(tokens[0], &params), KW_ERR_NOT_CONNECTED);

  // uninit_pkcs11 is called with a session still open.
  ASSERT_EQ(token_connect(0), KW_OK);
  ASSERT_EQ(uninit_pkcs11(), KW_OK);
  CK_INFO library{};
  // Seen through the test's own function table, the module is no longer initialised.
  EXPECT_EQ(f->C_GetInfo(&library), CKR_CRYPTOKI_NOT_INITIALIZED) << "uninit_pkcs11 finalised the module";
  EXPECT_EQ(uninit_pkcs11(), KW_ERR_NOT_INITIALIZED);
}

TEST_F(KeyWarden, AModuleThatCannotBeLoadedOrLacksAFunctionListGivesAStatus) {
  EXPECT_EQ(init_pkcs11(nullptr), KW_ERR_ARGUMENTS);
  EXPECT_EQ(init_pkcs11("/nonexistent/libvantoriaa_pkcs11.so"), KW_ERR_LOAD_FAILED);
  // A library that loads but yields no function list gets its own status, distinct from one that
  // fails to load.
  EXPECT_EQ(init_pkcs11(VT_NOT_A_MODULE), KW_ERR_NO_FUNCTION_LIST);
#if defined(VT_SOFTHSM_MODULE)
  // The same status is expected from this module, when the build provides it.
  EXPECT_EQ(init_pkcs11(VT_SOFTHSM_MODULE), KW_ERR_NO_FUNCTION_LIST);
#endif
  // None of them was kept.
  EXPECT_EQ(init_pkcs11(VT_SIM_MODULE), KW_OK);
}

TEST_F(KeyWarden, AModuleInitialisedByItsProcessAlreadyIsUsedAndLeftInitialised) {
  // The test initialises the module itself before the tool does, and init_pkcs11 must still
  // succeed.
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  insert(READER_A);
  ASSERT_EQ(init_pkcs11(VT_SIM_MODULE), KW_OK);
  EXPECT_EQ(find_and_connect().size(), 1u);
  ASSERT_EQ(uninit_pkcs11(), KW_OK);
  // C_Finalize succeeds only while the module is initialised, so uninit_pkcs11 left it so.
  // Contrast the test above, where the tool initialised the module and C_GetInfo afterwards
  // reports CKR_CRYPTOKI_NOT_INITIALIZED.
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK) << "still initialised for its other user";
}

}  // namespace
}  // namespace vt::test
