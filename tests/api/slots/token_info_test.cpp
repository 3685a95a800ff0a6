// Token information: what is read from the card and when, the retry on
// "file not found", the PIN flags, and the vendor PIN status and device bytes.
#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

class TokenInfo : public SimTest {};

TEST_F(TokenInfo, ABlankCardIsDescribedFromItsDataItems) {
  insert(READER_A, {.serial = "SIM0000000000001", .total_memory = 64 * 1024, .versions = {3, 1, 2, 5, 0, 1}});
  const CK_TOKEN_INFO info = token_info(only_slot());
  EXPECT_EQ(info.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_DUAL_CRYPTO_OPERATIONS) << "not initialised";
  EXPECT_EQ(field(info.manufacturerID), padded("Talvern")) << "the card's zero bytes become blanks";
  EXPECT_EQ(field(info.serialNumber), "SIM0000000000001");
  EXPECT_EQ(field(info.model), padded("E", 16));
  EXPECT_EQ(info.hardwareVersion.major, 3);
  EXPECT_EQ(info.hardwareVersion.minor, 1);
  EXPECT_EQ(info.firmwareVersion.major, 2);
  EXPECT_EQ(info.firmwareVersion.minor, 5);
  EXPECT_EQ(info.ulTotalPublicMemory, 64u * 1024);
  EXPECT_EQ(info.ulTotalPrivateMemory, 64u * 1024);
  EXPECT_LE(info.ulFreePublicMemory, info.ulTotalPublicMemory);
  EXPECT_EQ(info.ulMaxPinLen, 32u);
  EXPECT_EQ(info.ulMinPinLen, 8u);
  EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
}

// The card keeps its text fields zero-padded (token_init writes them so);
// applications get them blank-padded, byte for byte, and the card's record
// stays as it was written.
TEST_F(TokenInfo, TextFieldsReachTheApplicationBlankPaddedWhileTheCardKeepsItsZeros) {
  auto token = insert(READER_A, {.serial = "SIM0000000000002"});
  const CK_SLOT_ID slot = only_slot();
  CK_SESSION_HANDLE h = open(slot);
  M_FORMAT_INFO record = format_record();
  ASSERT_EQ(m->M_FormatToken(h, &record), CKR_OK);

  const CK_TOKEN_INFO info = token_info(slot);
  const struct {
    const char* name;
    std::string got, expected;
  } fields[] = {
      {"label", field(info.label), "Vendor label                    "},
      {"manufacturerID", field(info.manufacturerID), "Maker                           "},
      {"model", field(info.model), "E               "},
      {"serialNumber", field(info.serialNumber), "SIM0000000000002"},
  };
  for (const auto& c : fields) EXPECT_EQ(c.got, c.expected) << c.name;

  const vtsim::bytes answer = token->transmit(vtsim::bytes{0x00, ins::GET_DATA, 0x01, 0x01, 0x80});
  ASSERT_EQ(answer.size(), 130u);
  const std::string card(answer.begin(), answer.end() - 2);
  EXPECT_EQ(card.substr(0, 32), "Maker" + std::string(27, '\0'));
  EXPECT_EQ(card.substr(64, 32), "Vendor label" + std::string(20, '\0'));
}

TEST_F(TokenInfo, AFailedRefreshStillCopiesTheInformationAsItStands) {
  auto token = insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6F00, .ins = ins::GET_DATA});
  CK_TOKEN_INFO info{};
  EXPECT_EQ(f->C_GetTokenInfo(slot, &info), 0x6F00u) << "the card's answer, unchanged";
  EXPECT_EQ(field(info.label), padded("Korvex Vantoria"));
  EXPECT_EQ(field(info.manufacturerID), padded("Talvern"));

  // The card layer's own codes are no PKCS#11 results: an answer too short to
  // hold a status word is a device error.
  token->clear_faults();
  for (const vtsim::fault& fault : {vtsim::fault{.kind = vtsim::fault_kind::drop_response, .ins = ins::GET_DATA},
                                    vtsim::fault{.kind = vtsim::fault_kind::short_response, .ins = ins::GET_DATA}}) {
    token->inject(fault);
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_DEVICE_ERROR);
    token->clear_faults();
  }
}

TEST_F(TokenInfo, ASecondCallAsksTheCardOnlyForItsHealthAndTheTokenRecord) {
  auto token = insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  format_with_user_pin(slot);
  token_info(slot);
  token->clear_counters();
  token_info(slot);
  EXPECT_EQ(token->exchanges(), 2u);
  EXPECT_EQ(token->exchanges(ins::HEALTH), 1u);
  EXPECT_EQ(token->exchanges(ins::GET_DATA), 1u);
}

TEST_F(TokenInfo, FileNotFoundIsTriedOnceMore) {
  auto token = insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  const struct {
    unsigned failures;
    CK_RV expected;
  } cases[] = {{1, CKR_OK}, {2, 0x6A82}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A82, .count = c.failures, .ins = ins::GET_DATA});
    token->clear_counters();
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), c.expected);
    EXPECT_EQ(token->exchanges(ins::HEALTH), 2u) << "two refreshes";
    token->clear_faults();
  }
}

// Every PIN command drops the cached information: the next C_GetTokenInfo
// in the same process shows the PIN flags as the card now has them.
TEST_F(TokenInfo, PinFlagsFollowEveryPinCommandAtOnce) {
  insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  format_with_user_pin(slot);
  const CK_SESSION_HANDLE h = open(slot);
  auto user_flags = [&] {
    return token_info(slot).flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
  };
  EXPECT_EQ(user_flags(), 0u);

  EXPECT_EQ(login(h, CKU_USER, "wrong-pin-1"), CKR_PIN_INCORRECT);
  EXPECT_EQ(user_flags(), CKF_USER_PIN_COUNT_LOW);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(login(h, CKU_USER, "wrong-pin-1"), CKR_PIN_INCORRECT);
  EXPECT_EQ(user_flags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
  // A good PIN restores the counter, and the flags go with it.
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  EXPECT_EQ(user_flags(), 0u);

  // A change with a wrong old PIN costs a try.
  EXPECT_EQ(f->C_SetPIN(h, utf8("wrong-pin-1"), 11, utf8("new-user-pin"), 12), CKR_PIN_INCORRECT);
  EXPECT_EQ(user_flags(), CKF_USER_PIN_COUNT_LOW);
  // The failed proof has also taken the card's verification of the PIN.
  EXPECT_EQ(f->C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  while (login(h, CKU_USER, "wrong-pin-1") != CKR_PIN_LOCKED) {
  }
  EXPECT_EQ(user_flags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED);
  // An unblock gives the tries back.
  ASSERT_EQ(m->M_UnblockUserPin(h, utf8(SO_PIN), len(SO_PIN), utf8(USER_PIN), len(USER_PIN)), CKR_OK);
  EXPECT_EQ(user_flags(), 0u);
  // So does a new user PIN from the SO.
  EXPECT_EQ(login(h, CKU_USER, "wrong-pin-1"), CKR_PIN_INCORRECT);
  EXPECT_EQ(user_flags(), CKF_USER_PIN_COUNT_LOW);
  ASSERT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
  ASSERT_EQ(f->C_InitPIN(h, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
  EXPECT_EQ(user_flags(), 0u);
}

TEST_F(TokenInfo, UserInfoReportsTriesLeftAndRaisesTheTokenFlags) {
  insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  CK_SESSION_HANDLE h = open(slot);
  M_FORMAT_INFO record = format_record(/*so_tries=*/2, /*user_tries=*/2);
  ASSERT_EQ(m->M_FormatToken(h, &record), CKR_OK);
  token_info(slot);

  EXPECT_EQ(login(h, CKU_SO, "wrong-so-pin"), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(h, CKU_USER, "wrong-user-pin"), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(h, CKU_USER, "wrong-user-pin"), CKR_PIN_LOCKED);

  const struct {
    CK_USER_TYPE user;
    CK_ULONG remaining, max;
    CK_BBOOL count_low, final_try, locked, to_be_changed;
    CK_FLAGS token_flags;
  } cases[] = {
      {CKU_SO, 1, 15, CK_TRUE, CK_TRUE, CK_FALSE, CK_FALSE, CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY},
      // A freshly formatted user PIN must be changed.
      {CKU_USER, 0, 10, CK_TRUE, CK_FALSE, CK_TRUE, CK_TRUE, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    M_USER_INFO info{};
    ASSERT_EQ(m->M_GetUserInfo(slot, c.user, &info), CKR_OK);
    EXPECT_EQ(info.ulRemainingRetries, c.remaining);
    EXPECT_EQ(info.ulMaxRetries, c.max);
    EXPECT_EQ(info.bCountLow, c.count_low);
    EXPECT_EQ(info.bFinalTry, c.final_try);
    EXPECT_EQ(info.bLocked, c.locked);
    EXPECT_EQ(info.bToBeChanged, c.to_be_changed);
    EXPECT_EQ(token_info(slot).flags & c.token_flags, c.token_flags);
  }
  EXPECT_EQ(m->M_GetUserInfo(slot, CKU_USER, nullptr), CKR_ARGUMENTS_BAD);
  M_USER_INFO info{};
  EXPECT_EQ(m->M_GetUserInfo(5, CKU_USER, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(TokenInfo, ExtendedInformationIsTheLastTwoVersionBytes) {
  insert(READER_A, {.versions = {1, 0, 2, 5, 0xAB, 0xCD}});
  CK_BYTE out[2] = {};
  ASSERT_EQ(m->M_GetTokenExtInfo(only_slot(), out), CKR_OK);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
}

}  // namespace
}  // namespace vt::test
