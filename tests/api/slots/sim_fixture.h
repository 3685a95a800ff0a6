// The module as an application loads it, over simulated tokens in simulated
// readers: one module per test program, initialised afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"
#include "tests/api/core/loaded_module.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

inline constexpr char READER_A[] = "KorvexCryptoFIPS Token A 00 00";
inline constexpr char READER_B[] = "KorvexCryptoFIPS Token B 00 00";
inline constexpr char SO_PIN[] = "so-secret-1";
inline constexpr char USER_PIN[] = "user-secret-1";
inline constexpr char DEFAULT_USER_PIN[] = "95173804";  // the shipped default

// Instruction bytes, for the simulator's exchange counters and faults.
namespace ins {
inline constexpr std::uint8_t FORMAT_DEVICE = 0x02;
inline constexpr std::uint8_t HEALTH = 0x05;
inline constexpr std::uint8_t VERIFY_PIN = 0x20;
inline constexpr std::uint8_t CLEAR_SECURE_STATE = 0x35;
inline constexpr std::uint8_t EXTERNAL_AUTH = 0x82;
inline constexpr std::uint8_t GET_CHALLENGE = 0x84;
inline constexpr std::uint8_t GET_DATA = 0xCA;
}  // namespace ins

inline CK_UTF8CHAR_PTR utf8(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }
inline CK_ULONG len(const char* s) { return static_cast<CK_ULONG>(std::strlen(s)); }

// A 32-byte PKCS#11 label: the text padded with blanks.
inline std::string padded(std::string_view text, std::size_t size = 32) {
  std::string out(text);
  out.resize(size, ' ');
  return out;
}

// A fixed-width text field of the module's answers, as a string.
template <std::size_t N>
std::string field(const CK_UTF8CHAR (&f)[N]) {
  return std::string(reinterpret_cast<const char*>(f), N);
}
// The same field up to its first zero byte or trailing blanks.
template <std::size_t N>
std::string trimmed(const CK_UTF8CHAR (&f)[N]) {
  std::string s = field(f);
  s = s.substr(0, s.find('\0'));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// A formatted token with these tests' SO PIN and user PIN, through any copy
// of the module; no session left open, nobody logged in.
inline void format_with_user_pin(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, const char* label = "Test token") {
  const std::string l = padded(label);
  ASSERT_EQ(f->C_InitToken(slot, utf8(SO_PIN), len(SO_PIN), utf8(l.c_str())), CKR_OK);
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  ASSERT_EQ(f->C_Login(h, CKU_SO, utf8(SO_PIN), len(SO_PIN)), CKR_OK);
  ASSERT_EQ(f->C_InitPIN(h, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
  ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
}

class module_environment : public ::testing::Environment {
 public:
  void SetUp() override { module = std::make_unique<loaded_module>(VT_SIM_MODULE); }
  void TearDown() override { module.reset(); }
  static inline std::unique_ptr<loaded_module> module;
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vtsim::reset_all();
    f = module_environment::module->f;
    m = module_environment::module->m;
    check_user_login = module_environment::module->symbol<CK_M_CheckUserLogin>("M_CheckUserLogin");
    update_session_state = module_environment::module->symbol<CK_M_UpdateSessionState>("M_UpdateSessionState");
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override {
    f->C_Finalize(nullptr);
    vtsim::reset_all();
  }

  // A reader holding a blank token.
  std::shared_ptr<vtsim::token> insert(const char* reader, vtsim::token_options options = {}) {
    EXPECT_TRUE(vtsim::add_reader(reader));
    auto token = vtsim::token::create(options);
    EXPECT_TRUE(vtsim::insert_card(reader, token));
    return token;
  }

  std::vector<CK_SLOT_ID> slot_list(CK_BBOOL present = CK_TRUE) {
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(present, nullptr, &n), CKR_OK);
    std::vector<CK_SLOT_ID> slots(n);
    EXPECT_EQ(f->C_GetSlotList(present, slots.data(), &n), CKR_OK);
    slots.resize(n);
    return slots;
  }

  // The one token's slot.
  CK_SLOT_ID only_slot() {
    auto slots = slot_list();
    EXPECT_EQ(slots.size(), 1u);
    return slots.empty() ? 0 : slots[0];
  }

  CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool read_write = true) {
    CK_SESSION_HANDLE h = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
    EXPECT_EQ(f->C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
    return h;
  }

  CK_STATE state(CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_OK);
    return info.state;
  }

  CK_TOKEN_INFO token_info(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
  }

  CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE user, const char* pin) {
    return f->C_Login(h, user, utf8(pin), len(pin));
  }

  // C_InitToken on a slot without sessions.
  void init_token(CK_SLOT_ID slot, const char* label = "Test token") {
    const std::string l = padded(label);
    ASSERT_EQ(f->C_InitToken(slot, utf8(SO_PIN), len(SO_PIN), utf8(l.c_str())), CKR_OK);
  }

  // A formatted token with the SO PIN and the user PIN of this fixture; no
  // session left open, nobody logged in.
  void format_with_user_pin(CK_SLOT_ID slot, const char* label = "Test token") {
    vt::test::format_with_user_pin(f, slot, label);
  }

  // A format record for M_FormatToken with this fixture's PINs.
  static M_FORMAT_INFO format_record(std::uint8_t so_tries = 15, std::uint8_t user_tries = 10) {
    M_FORMAT_INFO r{};
    auto put = [](CK_UTF8CHAR* dst, const char* text) { std::memcpy(dst, text, std::strlen(text)); };
    put(r.label, "Vendor label");
    put(r.manufacturerID, "Maker");
    put(r.model, "Model X");
    put(r.soPin, SO_PIN);
    put(r.userPin, USER_PIN);
    r.soMaxTries = so_tries;
    r.userMaxTries = user_tries;
    r.fipsMode = 0;
    r.cdSwitch = 0xFF;
    return r;
  }

  CK_FUNCTION_LIST* f = nullptr;
  M_FUNCTION_LIST* m = nullptr;
  CK_M_CheckUserLogin check_user_login = nullptr;
  CK_M_UpdateSessionState update_session_state = nullptr;
};

// One blank token in reader A, and its slot.
class OneTokenTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    token = insert(READER_A);
    slot = only_slot();
  }
  std::shared_ptr<vtsim::token> token;
  CK_SLOT_ID slot = 0;
};

// That token formatted with the SO PIN and user PIN of this fixture.
class FormattedTokenTest : public OneTokenTest {
 protected:
  void SetUp() override {
    OneTokenTest::SetUp();
    format_with_user_pin(slot);
  }
};

// Single-part encryption or decryption in session h into a buffer of the
// queried size.
inline CK_RV crypt_in_one(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, bool encrypting, CK_MECHANISM mech,
                          CK_OBJECT_HANDLE key, const bytes& in, bytes& out) {
  CK_RV rv = encrypting ? f->C_EncryptInit(h, &mech, key) : f->C_DecryptInit(h, &mech, key);
  if (rv != CKR_OK) return rv;
  auto call = [&](CK_BYTE* o, CK_ULONG* n) {
    auto* data = const_cast<CK_BYTE*>(in.data());
    const auto len = static_cast<CK_ULONG>(in.size());
    return encrypting ? f->C_Encrypt(h, data, len, o, n) : f->C_Decrypt(h, data, len, o, n);
  };
  CK_ULONG n = 0;
  if ((rv = call(nullptr, &n)) != CKR_OK) return rv;
  out.assign(n, 0);
  rv = call(out.data(), &n);
  out.resize(rv == CKR_OK ? n : 0);
  return rv;
}

}  // namespace vt::test
