// Secure messaging with the simulated token: agreement, wrapped exchanges,
// a tampered response, and the session-key agreement.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "cardos/card_algorithms.h"

namespace vt::test {
namespace {

class SecureMessaging : public CardTest {
 protected:
  // Returns only the len bytes read; on a failed call the EXPECT records it and the result is
  // whatever len holds.
  bytes get_data(std::uint16_t tag) {
    std::array<std::uint8_t, 128> buf{};
    std::size_t len = 0;
    EXPECT_EQ(zcosapi_filemgr(dev).GetData(tag, buf, len), CARD_OK);
    return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)};
  }
};

TEST_F(SecureMessaging, AgreedKeysCarryWrappedExchanges) {
  const device_base::key zero{};
  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  EXPECT_NE(dev->enc_key(), zero);
  EXPECT_NE(dev->mac_key(), zero);
  EXPECT_NE(dev->enc_key(), dev->mac_key());
  // Read in the clear first, so the wrapped read can be compared with it.
  const bytes plain = get_data(0x0101);

  token->set_tracing(true);
  sm_flag = 1;
  // With sm_flag set the same tag comes back unchanged after unwrapping, and the command goes with
  // class byte 0x04.
  EXPECT_EQ(get_data(0x0101), plain);
  const auto cmd = sent().back();
  EXPECT_EQ(cmd[0], 0x04);
  EXPECT_EQ(cmd.size(), 5u + 16u + 1u);  // a MAC as data, Le

  // A renewed agreement runs under the keys it replaces.
  const auto old_enc = dev->enc_key();
  token->clear_trace();
  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  // The new agreement's first command already carries class 0x84, and the data still reads the
  // same under the new keys, so both sides switched.
  EXPECT_EQ(sent().front()[0], 0x84);
  EXPECT_NE(dev->enc_key(), old_enc);
  EXPECT_EQ(get_data(0x0101), plain);
}

TEST_F(SecureMessaging, TamperedResponseMacGivesSmFailure) {
  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  sm_flag = 1;
  // The fault spoils the MAC of one GET DATA (0xCA) answer: that call fails with CARD_SM_FAILURE
  // and reports no bytes, and the next call succeeds on the same keys.
  token->inject({.kind = vtsim::fault_kind::corrupt_mac, .ins = 0xCA});
  std::array<std::uint8_t, 128> buf{};
  std::size_t len = 0;
  EXPECT_EQ(zcosapi_filemgr(dev).GetData(0x0101, buf, len), CARD_SM_FAILURE);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(zcosapi_filemgr(dev).GetData(0x0101, buf, len), CARD_OK);
}

TEST_F(SecureMessaging, FailedAgreementKeepsTheKeys) {
  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  const auto enc = dev->enc_key();
  const auto mac = dev->mac_key();
  // skip = 1 lets the first 0x11 command pass and fails the second with 0x6985; the old keys stay
  // in place.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6985, .skip = 1, .ins = 0x11});
  EXPECT_EQ(open_secure_channel(dev), 0x6985u);
  EXPECT_EQ(dev->enc_key(), enc);
  EXPECT_EQ(dev->mac_key(), mac);

  // A cut answer ends it too (its last two bytes read as the status word).
  token->inject({.kind = vtsim::fault_kind::short_response, .length = 100, .ins = 0x11});
  EXPECT_NE(open_secure_channel(dev), CARD_OK);
  EXPECT_EQ(dev->enc_key(), enc);
  EXPECT_EQ(dev->mac_key(), mac);
}

TEST_F(SecureMessaging, SessionKeyLengthFollowsTheAlgorithm) {
  // Each algorithm fixes the key length: 16 bytes for AES-128 and 24 for three-key DES, while a
  // 31-byte buffer is too small for AES-256's 32 and gives 1.
  std::array<std::uint8_t, 64> key{};
  std::size_t len = 99;
  ASSERT_EQ(agree_session_key(dev, ALG_AES128_ECB, key, len), CARD_OK);
  EXPECT_EQ(len, 16u);
  ASSERT_EQ(agree_session_key(dev, ALG_DES3_3KEY_CBC, key, len), CARD_OK);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(agree_session_key(dev, ALG_AES256_ECB, std::span(key).first(31), len), 1u);
  len = 99;
  // The RSA algorithm yields no session key, and len, set to 99 first, is written as 0.
  ASSERT_EQ(agree_session_key(dev, ALG_RSA_2048, key, len), CARD_OK);
  EXPECT_EQ(len, 0u);
}

}  // namespace
}  // namespace vt::test
