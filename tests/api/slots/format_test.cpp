// Formatting with C_InitToken and M_FormatToken, and the life of a token from
// blank to in use, kept across a restart of the token from its state file.
#include <filesystem>
#include <vector>

#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

class Format : public SimTest {};

TEST_F(Format, AFreshTokenIsFormattedInitialisedUsedAndKeptAcrossARestart) {
  // The directory is emptied first so that a state file left by an earlier run cannot be picked up
  // when the token restarts from it below.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "vt-slots-format";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto state_file = dir / "token.state";
  // The token writes its state to this file, and the restart at the end of the test rebuilds a
  // token from it, so the serial, label and PINs set here are what the second half checks.
  insert(READER_A, {.serial = "FLOW000000000001", .state_file = state_file});
  CK_SLOT_ID slot = only_slot();

  // C_InitToken on a blank card: no PIN to check.
  init_token(slot, "L");
  CK_SESSION_HANDLE h = open(slot);
  ASSERT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
  ASSERT_EQ(f->C_InitPIN(h, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
  // The SO logs out so that the user login further down is not refused with another user already
  // logged in.
  ASSERT_EQ(f->C_Logout(h), CKR_OK);

  const CK_TOKEN_INFO info = token_info(slot);
  EXPECT_EQ(field(info.label), padded("L"));
  EXPECT_EQ(field(info.serialNumber), "FLOW000000000001");
  // The mask includes CKF_USER_PIN_TO_BE_CHANGED but the expected value does not, so this also
  // checks that a user PIN set by the SO through C_InitPIN is not flagged as needing a change.
  EXPECT_EQ(info.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_TO_BE_CHANGED),
            CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);

  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  std::vector<CK_BYTE> random(64);
  ASSERT_EQ(f->C_GenerateRandom(h, random.data(), 64), CKR_OK);
  ASSERT_EQ(f->C_Logout(h), CKR_OK);
  // After the logout the session is public and read-write, so C_SetPIN changes the user PIN; 11 is
  // the length of "changed-pin".
  ASSERT_EQ(f->C_SetPIN(h, utf8(USER_PIN), len(USER_PIN), utf8("changed-pin"), 11), CKR_OK);
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_PIN_INCORRECT);
  // The module is finalised before the card is pulled, so no session or slot of the old token
  // remains when it comes back.
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);

  // The token restarts from its state file.
  vtsim::remove_card(READER_A);
  // A null result means the state file could not be opened or read, and the assertion stops the
  // test there.
  auto restarted = vtsim::token::open(state_file);
  ASSERT_NE(restarted, nullptr);
  ASSERT_TRUE(vtsim::insert_card(READER_A, restarted));
  // A fresh C_Initialize enumerates the readers again and finds the restarted token as a new slot.
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  slot = only_slot();
  EXPECT_EQ(field(token_info(slot).label), padded("L"));
  h = open(slot);
  // The PIN changed before the restart logs in, so PIN changes reach the state file.
  EXPECT_EQ(login(h, CKU_USER, "changed-pin"), CKR_OK);
  ASSERT_EQ(f->C_Logout(h), CKR_OK);
  EXPECT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
  // The token keeps its state file and lock open; Windows removes neither
  // while they are.
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  // The order matters: finalize, pull the card, then drop this test's reference to the token, and
  // only then remove the directory holding its state file.
  vtsim::remove_card(READER_A);
  restarted.reset();
  std::filesystem::remove_all(dir);
  // The module is initialised again so that TearDown's C_Finalize meets an initialised module.
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

TEST_F(Format, AFormattedCardIsInitialisedAgainOnlyWithItsSoPinAndNoSession) {
  auto token = insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  format_with_user_pin(slot, "First");
  const std::string label = padded("Second");

  // Counters are cleared so that the FORMAT_DEVICE count below covers only the refused
  // C_InitToken.
  token->clear_counters();
  EXPECT_EQ(f->C_InitToken(slot, utf8("wrong-so-pin"), 12, utf8(label.c_str())), CKR_PIN_INCORRECT);
  // A wrong SO PIN is refused without a format command ever reaching the card.
  EXPECT_EQ(token->exchanges(ins::FORMAT_DEVICE), 0u);
  const CK_SESSION_HANDLE h = open(slot);
  // Even the right SO PIN is refused while a session is open on the slot.
  EXPECT_EQ(f->C_InitToken(slot, utf8(SO_PIN), len(SO_PIN), utf8(label.c_str())), CKR_SESSION_EXISTS);
  const std::string too_long(33, 'x');
  ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
  // With the session closed, a 33-byte SO PIN is refused on its length.
  EXPECT_EQ(f->C_InitToken(slot, utf8(too_long.c_str()), 33, utf8(label.c_str())), CKR_PIN_LEN_RANGE);
  // The label is unchanged, so none of the three refused calls reformatted the card.
  EXPECT_EQ(field(token_info(slot).label), padded("First"));

  ASSERT_EQ(f->C_InitToken(slot, utf8(SO_PIN), len(SO_PIN), utf8(label.c_str())), CKR_OK);
  EXPECT_EQ(field(token_info(slot).label), padded("Second"));
  const CK_SESSION_HANDLE after = open(slot);
  // Reinitialising resets the user PIN to the shipped default, and the PIN set by the first format
  // no longer works.
  EXPECT_EQ(login(after, CKU_USER, USER_PIN), CKR_PIN_INCORRECT) << "the user PIN is the default again";
  EXPECT_EQ(login(after, CKU_USER, DEFAULT_USER_PIN), CKR_OK);
}

TEST_F(Format, TheVendorFormatTakesItsWholeRecord) {
  auto token = insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  const CK_SESSION_HANDLE h = open(slot);

  const struct {
    const char* what;
    const char* so_pin;
    const char* user_pin;
  } refused[] = {{"SO PIN of 7", "1234567", USER_PIN}, {"user PIN of 7", SO_PIN, "1234567"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    M_FORMAT_INFO record = format_record();
    // Both PIN fields are zeroed before the copy; without this the tail of the longer PIN from
    // format_record would follow the 7 copied bytes.
    std::memset(record.soPin, 0, sizeof record.soPin);
    std::memset(record.userPin, 0, sizeof record.userPin);
    std::memcpy(record.soPin, c.so_pin, std::strlen(c.so_pin));
    std::memcpy(record.userPin, c.user_pin, std::strlen(c.user_pin));
    token->clear_counters();
    EXPECT_EQ(m->M_FormatToken(h, &record), CKR_PIN_LEN_RANGE);
    // Nothing at all is sent to the card, so the length check comes before any card contact.
    EXPECT_EQ(token->exchanges(), 0u);
  }
  EXPECT_EQ(m->M_FormatToken(h, nullptr), CKR_ARGUMENTS_BAD);

  M_FORMAT_INFO record = format_record();
  ASSERT_EQ(m->M_FormatToken(h, &record), CKR_OK);
  const CK_TOKEN_INFO info = token_info(slot);
  // trimmed is used because format_record leaves zero bytes after the text, not blanks.
  EXPECT_EQ(trimmed(info.label), "Vendor label");
  EXPECT_EQ(trimmed(info.manufacturerID), "Maker");
  EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
  // The SO PIN from the record is now the card's SO PIN.
  EXPECT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
}

}  // namespace
}  // namespace vt::test
