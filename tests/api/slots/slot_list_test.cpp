// Slot numbering, the slot list and slot information, and which cards get a
// token at all.
#include <array>

#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"
#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

class SlotList : public SimTest {};

TEST_F(SlotList, TokensAreNumberedInReaderOrderBesideFourFixedVirtualSlots) {
  insert(READER_A);
  insert(READER_B);
  EXPECT_EQ(slot_list(CK_TRUE), (std::vector<CK_SLOT_ID>{0, 1}));

  CK_SLOT_ID slots[10];
  CK_ULONG n = 10;
  ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_SLOT_ID>(slots, slots + n), (std::vector<CK_SLOT_ID>{0, 1, 2, 3}));

  n = 1;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
  n = 3;
  EXPECT_EQ(f->C_GetSlotList(CK_FALSE, slots, &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 4u);
}

TEST_F(SlotList, SlotInfoDescribesTheSlotsOfTheFullListAndShowsWhereATokenIs) {
  insert(READER_A);
  ASSERT_EQ(only_slot(), 0u);
  const struct {
    CK_SLOT_ID slot;
    bool present;
  } cases[] = {{0, true}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    CK_SLOT_INFO info{};
    ASSERT_EQ(f->C_GetSlotInfo(c.slot, &info), CKR_OK);
    EXPECT_EQ(field(info.slotDescription), padded("Virtual Slot " + std::to_string(c.slot), 64));
    EXPECT_EQ(field(info.manufacturerID), padded("Talvern"));
    EXPECT_EQ((info.flags & CKF_TOKEN_PRESENT) != 0, c.present);
    EXPECT_EQ(info.flags & ~CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
  }
}

// A slot of the full list without a token is there but empty; any other
// number names no slot. Every call that names a slot answers the same.
TEST_F(SlotList, CallsNamingAnEmptySlotOrNoSlotAtAllAnswerWhichItIs) {
  insert(READER_A);
  ASSERT_EQ(only_slot(), 0u);
  const struct {
    CK_SLOT_ID slot;
    CK_RV rv;
  } cases[] = {{2, CKR_TOKEN_NOT_PRESENT}, {4, CKR_SLOT_ID_INVALID}, {99, CKR_SLOT_ID_INVALID},
               {static_cast<CK_SLOT_ID>(-1), CKR_SLOT_ID_INVALID}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    CK_SLOT_INFO slot_info{};
    EXPECT_EQ(f->C_GetSlotInfo(c.slot, &slot_info), c.rv == CKR_TOKEN_NOT_PRESENT ? CKR_OK : c.rv);
    CK_TOKEN_INFO token_info{};
    EXPECT_EQ(f->C_GetTokenInfo(c.slot, &token_info), c.rv);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(f->C_OpenSession(c.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), c.rv);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetMechanismList(c.slot, nullptr, &n), c.rv);
    CK_MECHANISM_INFO mechanism{};
    EXPECT_EQ(f->C_GetMechanismInfo(c.slot, CKM_SHA256, &mechanism), c.rv);
    EXPECT_EQ(f->C_InitToken(c.slot, nullptr, 0, nullptr), c.rv);
    EXPECT_EQ(f->C_CloseAllSessions(c.slot), c.rv == CKR_TOKEN_NOT_PRESENT ? CKR_OK : c.rv);
  }
}

// Beyond the four fixed slots, every token's slot is in the full list too,
// so no slot the present-token list names is missing from it.
TEST_F(SlotList, TheFullListHoldsEveryTokenSlotBeyondTheFixedFour) {
  for (int i = 0; i < 6; ++i) insert(("KorvexCryptoFIPS Token " + std::to_string(i) + " 00 00").c_str());
  EXPECT_EQ(slot_list(CK_TRUE), (std::vector<CK_SLOT_ID>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(slot_list(CK_FALSE), (std::vector<CK_SLOT_ID>{0, 1, 2, 3, 4, 5}));
  CK_SLOT_INFO info{};
  ASSERT_EQ(f->C_GetSlotInfo(5, &info), CKR_OK);
  EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);
}

TEST_F(SlotList, TheFirstListEnumeratesTheReadersOnce) {
  auto token = insert(READER_A);
  ASSERT_EQ(only_slot(), 0u);
  // With tokens listed, later lists do not look at the readers again: a
  // second reader stays unseen and the card is not asked anything.
  insert(READER_B);
  token->clear_counters();
  EXPECT_EQ(slot_list(), (std::vector<CK_SLOT_ID>{0}));
  EXPECT_EQ(token->exchanges(), 0u);
}

// Writes another product's tag into a formatted card's "cardid", as that
// product's own middleware would have left it.
void write_foreign_tag(const char* reader) {
  device_winscard* dev = device_registry().find_or_add(reader);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  std::uint32_t remaining = 0;
  ASSERT_EQ(verify_pin(dev, 1, SO_PIN, remaining), CARD_OK);
  file_info_record info;
  const std::array<std::uint8_t, 4> root{0x3F, 0x00, 0x20, 0x00};
  ASSERT_EQ(zcosapi_filemgr(dev).SelectByPath(root, info), CARD_OK);
  const std::string_view tag = "othervendor";
  ASSERT_EQ(zcosapi_filemgr(dev).UpdateBinary(
                "cardid", 18, {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()}, 0),
            CARD_OK);
  dev->disconnect();
  unregister_device(dev);
}

TEST_F(SlotList, OnlyBlankCardsAndCardsWithOurTagGetASlot) {
  // Two formatted cards, one of them then tagged by another product.
  auto foreign = insert(READER_B, {.serial = "FOREIGN000000002"});
  init_token(only_slot());
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  write_foreign_tag(READER_B);
  vtsim::reset_all();
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  auto ours = insert(READER_B, {.serial = "OURS000000000003"});
  init_token(only_slot());
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  vtsim::reset_all();

  // An empty reader, a blank card, the foreign card and ours, in this order.
  constexpr char READER_C[] = "KorvexCryptoFIPS Token C 00 00";
  constexpr char EMPTY_READER[] = "KorvexCryptoFIPS Token D 00 00";
  ASSERT_TRUE(vtsim::add_reader(EMPTY_READER));
  insert(READER_A, {.serial = "BLANK00000000001"});
  ASSERT_TRUE(vtsim::add_reader(READER_B));
  ASSERT_TRUE(vtsim::insert_card(READER_B, foreign));
  ASSERT_TRUE(vtsim::add_reader(READER_C));
  ASSERT_TRUE(vtsim::insert_card(READER_C, ours));
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);

  ASSERT_EQ(slot_list(), (std::vector<CK_SLOT_ID>{0, 1}));
  EXPECT_EQ(field(token_info(0).serialNumber), "BLANK00000000001");
  EXPECT_EQ(field(token_info(1).serialNumber), "OURS000000000003");
}

}  // namespace
}  // namespace vt::test
