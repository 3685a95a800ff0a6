// Token secret keys behind the user PIN: listed and usable only after a
// login on a card formatted today, as before on a card whose "keyObjects"
// is still open to everyone; full record stores; nothing a user makes is
// trusted.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "objects_fixture.h"

#include "cardos/card_result.h"
#include "cardos/file_info_record.h"
#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"

namespace vt::test {
namespace {

class TokenKeysTest : public ObjectsTest {
 protected:
  static tmpl aes_key(bool is_private, std::uint8_t fill = 0x5A) {
    return tmpl()
        .ulong(CKA_CLASS, CKO_SECRET_KEY)
        .ulong(CKA_KEY_TYPE, CKK_AES)
        .flag(CKA_TOKEN, true)
        .flag(CKA_PRIVATE, is_private)
        .bytes(CKA_VALUE, bytes(16, fill));
  }

  CK_RV encrypt_init(CK_OBJECT_HANDLE key) {
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    const CK_RV rv = f->C_EncryptInit(session, &ecb, key);
    if (rv == CKR_OK) {
      CK_BYTE block[16] = {};
      CK_ULONG n = sizeof block;
      EXPECT_EQ(f->C_Encrypt(session, block, sizeof block, block, &n), CKR_OK);
    }
    return rv;
  }

  void SetUp() override {
    ObjectsTest::SetUp();
    first_handle = create(data_object("probe", "p", false));
  }

  // Every handle given out since the test began (objects and the template
  // checks' look-up objects) with which this session can encrypt.
  std::vector<CK_OBJECT_HANDLE> usable_handles() {
    const CK_OBJECT_HANDLE next = create(data_object("probe", "p", false));
    std::vector<CK_OBJECT_HANDLE> usable;
    for (CK_OBJECT_HANDLE h = first_handle; h < next; ++h)
      if (encrypt_init(h) == CKR_OK) usable.push_back(h);
    return usable;
  }

  // "keyObjects" made again the way cards formatted before it was kept
  // behind a PIN have it: readable and writable by everyone.
  void open_key_objects_to_everyone() {
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    device_winscard* dev = device_registry().find_or_add(READER_A);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
    std::uint32_t remaining = 0;
    ASSERT_EQ(verify_pin(dev, 1, SO_PIN, remaining), CARD_OK);
    file_info_record info;
    const std::array<std::uint8_t, 6> mscp{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00};
    zcosapi_filemgr files(dev);
    ASSERT_EQ(files.SelectByPath(mscp, info), CARD_OK);
    ASSERT_EQ(files.DeleteByName("keyObjects"), CARD_OK);
    ASSERT_EQ(files.CreateFile(0, 0xD09A, 3008, "keyObjects", 0xFF, 0xFF, 0), CARD_OK);
    const std::string_view magic = "secr";
    ASSERT_EQ(files.UpdateBinary("keyObjects", 0, {reinterpret_cast<const std::uint8_t*>(magic.data()), 4}, 0),
              CARD_OK);
    dev->disconnect();
    unregister_device(dev);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    slot = only_slot();
    session = open(slot);
  }

  CK_OBJECT_HANDLE first_handle = 0;
};

TEST_F(TokenKeysTest, AreListedAndUsableOnlyAfterALogin) {
  user_login();
  const CK_OBJECT_HANDLE private_key = create(aes_key(true));
  create(aes_key(false, 0x6B));
  EXPECT_EQ(encrypt_init(private_key), CKR_OK);
  ASSERT_EQ(f->C_Logout(session), CKR_OK);

  // Not listed, not usable by any handle: in this process after the logout,
  // and in a new one.
  for (int process = 0; process < 2; ++process) {
    SCOPED_TRACE(process == 0 ? "after the logout" : "in a new process");
    EXPECT_TRUE(find(of_class(CKO_SECRET_KEY)).empty());
    EXPECT_TRUE(usable_handles().empty());
    if (process == 0) restart();
  }

  user_login();
  const auto keys = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_EQ(attribute(keys[0], CKA_PRIVATE), bytes{CK_TRUE});
  EXPECT_EQ(encrypt_init(keys[0]), CKR_OK);
  EXPECT_EQ(attribute(keys[1], CKA_PRIVATE), bytes{CK_FALSE});
}

TEST_F(TokenKeysTest, OnAnOlderLayoutPublicKeysStillLoadWithoutALogin) {
  open_key_objects_to_everyone();
  user_login();
  create(aes_key(true));
  create(aes_key(false, 0x6B));
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  restart();

  // The file is readable, so both keys load; the public one is listed and
  // usable, the private one is known to nobody but a user.
  const auto listed = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(attribute(listed[0], CKA_PRIVATE), bytes{CK_FALSE});
  EXPECT_EQ(usable_handles(), std::vector<CK_OBJECT_HANDLE>{listed[0]});

  user_login();
  const auto keys = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_EQ(attribute(keys[0], CKA_PRIVATE), bytes{CK_TRUE});
  EXPECT_EQ(encrypt_init(keys[0]), CKR_OK);
}

TEST_F(TokenKeysTest, AFullStoreAnswersDeviceMemoryAndWritesNothing) {
  user_login();
  const struct {
    const char* what;
    std::function<tmpl(int)> make;
    int capacity;
  } stores[] = {
      {"secret keys", [](int i) { return aes_key(true, static_cast<std::uint8_t>(i)); }, 16},
      {"data objects", [](int i) { return data_object("d" + std::to_string(i), "v"); }, 64},
  };
  for (const auto& s : stores) {
    SCOPED_TRACE(s.what);
    for (int i = 0; i < s.capacity; ++i) create(s.make(i));
    token->clear_counters();
    tmpl one_more = s.make(s.capacity);
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(session, one_more.data(), one_more.size(), &h), CKR_DEVICE_MEMORY);
    EXPECT_EQ(token->exchanges(0x45), 0U) << "no UpdateBinary";
    EXPECT_EQ(token->exchanges(0x42), 0U) << "no CreateFile";
  }
}

TEST_F(TokenKeysTest, NothingAUserMakesIsTrusted) {
  user_login();
  tmpl public_key = tmpl()
                        .ulong(CKA_CLASS, CKO_PUBLIC_KEY)
                        .ulong(CKA_KEY_TYPE, CKK_RSA)
                        .flag(CKA_TOKEN, true)
                        .bytes(CKA_ID, {0x42})
                        .bytes(CKA_MODULUS, RSA_N)
                        .bytes(CKA_PUBLIC_EXPONENT, RSA_E);
  const CK_OBJECT_HANDLE objects[] = {create(certificate({0x42})), create(public_key), create(aes_key(true))};
  for (CK_OBJECT_HANDLE h : objects) EXPECT_EQ(attribute(h, CKA_TRUSTED), bytes{CK_FALSE}) << h;

  // Nor does the card bring it back so.
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  for (CK_OBJECT_CLASS cls : {CKO_CERTIFICATE, CKO_SECRET_KEY}) {
    const auto found = find(of_class(cls));
    ASSERT_EQ(found.size(), 1U) << cls;
    EXPECT_EQ(attribute(found[0], CKA_TRUSTED), bytes{CK_FALSE}) << cls;
  }
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// A key made without CKA_ID has an empty one, in the session and after the
// card gave it back; a given ID comes back as it was.
TEST_F(TokenKeysTest, AKeyWithoutAnIdHasAnEmptyOne) {
  user_login();
  const CK_OBJECT_HANDLE session_key = create(tmpl()
                                                  .ulong(CKA_CLASS, CKO_SECRET_KEY)
                                                  .ulong(CKA_KEY_TYPE, CKK_AES)
                                                  .bytes(CKA_VALUE, bytes(16, 0x11)));
  const CK_OBJECT_HANDLE token_key = create(aes_key(true));
  EXPECT_EQ(attribute(session_key, CKA_ID), bytes{});
  EXPECT_EQ(attribute(token_key, CKA_ID), bytes{});
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  const auto found = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(attribute(found[0], CKA_ID), bytes{});
}

}  // namespace
}  // namespace vt::test
