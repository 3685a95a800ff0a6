/*
 * Pins the exact command bytes each manager sends and how each one decodes the card's answers. A
 * table of calls runs each against a fresh fake_device that answers 9000 and compares the single
 * APDU sent. Formatting and key agreement get their own tests, because their data is long or must
 * not be sent. A second table pairs a scripted answer with a call and the card_result expected:
 * CARD_WRONG_SIZE when the data length does not fit, or the status word itself when the card
 * refuses. file_info_record decoding comes last, both directly and through SelectByName.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "cardos/zcosapi_configuremgr.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "cardos/zcosapi_sessionkeymgr.h"
#include "fake_device.h"

namespace vt::test {
namespace {

// The value returned by call is ignored in the command table, since only the bytes sent are
// compared.
struct command_row {
  const char* what;
  std::function<card_result(device_base*)> call;
  bytes expected;
};

TEST(CommandBytes, PlainCommandsAsTheCardExpectsThem) {
  // buf, len and value serve as outputs for the rows that need them; those rows capture them by
  // reference, so they must stay alive while the loop runs.
  std::array<std::uint8_t, 2048> buf{};
  std::size_t len = 0;
  std::uint32_t value = 0;
  const command_row rows[] = {
      {"GetHealthStatus", [&](device_base* d) {
         std::array<std::uint8_t, 8> s{};
         return zcosapi_devmgr(d, 0).GetHealthStatus(s);
       }, hex("80050000 08")},
      {"EnableDisableCD is never wrapped", [](device_base* d) { return zcosapi_configuremgr(d, 1).EnableDisableCD(1); },
       hex("F0400100")},
      {"DeleteFile by name", [](device_base* d) { return zcosapi_filemgr(d, 0).DeleteByName("cmapfile"); },
       concat(hex("80430301 09 08"), bytes{'c', 'm', 'a', 'p', 'f', 'i', 'l', 'e'})},
      {"DeleteFile by identifier", [](device_base* d) { return zcosapi_filemgr(d, 0).DeleteById(0x4203); },
       hex("80430200 02 4203")},
      {"ReadBinary with Le 1024 is extended", [&](device_base* d) {
         // Le 1024 is above 256, so the command goes extended: Lc 000005 counts offset 0400, name
         // length 02 and the name, and Le follows as the two bytes 0400 with no leading 00.
         return zcosapi_filemgr(d, 0).ReadBinary("ab", 0x0400, 1024, buf, len);
       }, hex("80444000 000005 0400 02 6162 0400")},
      {"ReadBinary with Le 200 is short", [&](device_base* d) {
         // Le 200 fits a short command: Lc 05, the same five data bytes, and Le C8.
         return zcosapi_filemgr(d, 0).ReadBinary("ab", 0, 200, buf, len);
       }, hex("80444000 05 0000 02 6162 C8")},
      {"UpdateBinary", [](device_base* d) {
         // The last argument, 1, is sent first, then the offset 0002, name length and name, then
         // the bytes to write; Lc 08 counts all eight.
         return zcosapi_filemgr(d, 0).UpdateBinary("ab", 2, hex("AABB"), 1);
       }, hex("80454000 08 01 0002 02 6162 AABB")},
      {"SelectFile master file", [](device_base* d) {
         file_info_record r;
         return zcosapi_filemgr(d, 0).SelectMF(r);
       }, hex("00A40000 02 3F00 00")},
      {"SelectFile by name is cut to 16", [](device_base* d) {
         file_info_record r;
         // The 17-character name is cut to its first 16 bytes, so Lc is 10 and the final q is
         // never sent.
         return zcosapi_filemgr(d, 0).SelectByName("abcdefghijklmnopq", r);
       }, concat(concat(hex("00A40401 10"), bytes{'a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p'}), hex("00"))},
      {"CreateFile", [](device_base* d) {
         // The data is 01, 10, the arguments 1, 2 and 3, 00, the name padded with zeros to 16
         // bytes, identifier 4101, 00, and size 0108: 27 bytes, so Lc is 1B.
         return zcosapi_filemgr(d, 0).CreateFile(0x10, 0x4101, 0x0108, "k", 1, 2, 3);
       }, hex("80420000 1B 01 10 01 02 03 00 6B000000000000000000000000000000 4101 00 0108")},
      {"CreateFile directory", [](device_base* d) {
         // A directory starts with 00 instead of 01 and ends after its identifier: 1 + 1 + 1 + 16
         // + 2 = 21 bytes, Lc 15.
         return zcosapi_filemgr(d, 0).CreateDirectory("mscp", 0x5000, 0xA1, 0xA2);
       }, hex("80420000 15 00 A1 A2 6D736370000000000000000000000000 5000")},
      {"GetData", [&](device_base* d) { return zcosapi_filemgr(d, 0).GetData(0x0106, buf, len); }, hex("00CA0106 00")},
      {"GetChallenge", [&](device_base* d) {
         // Le 10 is the 16-byte length of the span passed in. The manager is built with 1, yet the
         // command goes out unwrapped with class 00.
         return zcosapi_pinmgr(d, 1).GetChallenge(std::span(buf).first(16), len);
       }, hex("00840000 10")},
      {"GetPINInfo list", [&](device_base* d) {
         std::array<std::uint32_t, 4> ids{};
         std::array<std::uint8_t, 4> st{};
         return zcosapi_pinmgr(d, 0).ListPINs(0, ids, st, len);
       }, hex("80320003 00")},
      {"AsymGenKeypair exchange key of container 3", [](device_base* d) {
         // The data is both file identifiers, the algorithm identifier, 00 and the container
         // number 03: 2 + 2 + 4 + 1 + 1 = 10 bytes, Lc 0A, then Le 00.
         return zcosapi_keypairmgr(d, 0).AsymGenKeypair(0x4103, 0x4203, 0x40001001, 3);
       }, hex("80810000 0A 4103 4203 40001001 00 03 00")},
      {"AsymGenKeypair signature key of container 3", [](device_base* d) {
         return zcosapi_keypairmgr(d, 0).AsymGenKeypair(0x4403, 0x4503, 0x40001001, 3);
       }, hex("80810000 0A 4403 4503 40001001 00 03 00")},
      {"AsymImportPub turns the bit length big-endian", [](device_base* d) {
         // The blob's leading 00010000 is sent as 00000100, the same four bytes reversed, while
         // the rest, AABB, is copied unchanged; with the identifiers, 00 and 03 that makes 14
         // bytes, Lc 0E.
         return zcosapi_keypairmgr(d, 0).AsymImportPub(0x4100, 0x40001010, 3, hex("00010000 AABB"));
       }, hex("80820100 0E 4100 40001010 00 03 00000100 AABB")},
      {"AsymSign", [&](device_base* d) {
         return zcosapi_keypairmgr(d, 0).AsymSign(0x4200, 0x40000013, hex("0102"), value, buf, len);
       }, hex("80890100 08 4200 40000013 0102 00")},
      {"SymEncryptFinal without data is case 2", [&](device_base* d) {
         // With no data, only Le 00 follows the header.
         return zcosapi_sessionkeymgr(d, 1).SymEncryptFinal({}, buf, len);
       }, hex("80650000 00")},
      {"SymDecryptUpdate keeps class 80", [&](device_base* d) {
         return zcosapi_sessionkeymgr(d, 1).SymDecryptUpdate(hex("0102"), buf, len);
       }, hex("80660000 02 0102 00")},
      {"SymCryptInit without IV is case 1", [](device_base* d) {
         // The arguments 5 and 1 land as P2 and P1, and with no IV nothing follows the header.
         return zcosapi_sessionkeymgr(d, 1).SymCryptInit(5, 1, {});
       }, hex("80630105")},
      {"SymCryptInit with IV", [](device_base* d) {
         // The 16 IV bytes follow Lc 10, with no Le after them.
         return zcosapi_sessionkeymgr(d, 1).SymCryptInit(5, 1, hex("00112233445566778899AABBCCDDEEFF"));
       }, hex("80630105 10 00112233445566778899AABBCCDDEEFF")},
      {"LoadSession", [](device_base* d) { return zcosapi_sessionkeymgr(d, 0).LoadSession(7, 2); }, hex("80190207")},
  };
  // Each row gets a fresh device with a single 9000 answer, so exactly one APDU is expected; any
  // second transmit would find the script empty.
  for (const auto& row : rows) {
    fake_device dev;
    dev.answer_sw(0x9000);
    row.call(&dev);
    ASSERT_EQ(dev.sent.size(), 1u) << row.what;
    EXPECT_EQ(dev.sent[0], row.expected) << row.what;
  }
}

// The 275 bytes of data force the extended form, with Lc 000113. The checks cover a 17-byte phrase
// and a zero at 0, the first name argument at 18 with a zero after it, the 32-byte label at 82,
// the serial at 114, a fixed 18-byte run at 146, and three 37-byte records from 164 to 164 + 3 ×
// 37 = 275.
TEST(CommandBytes, FormatDeviceData) {
  fake_device dev;
  dev.answer_sw(0x9000);
  const std::string label(32, 'L');
  ASSERT_EQ(zcosapi_devmgr(&dev, 0).FormatDevice("Talvern", "Talvern", label, "SERIAL0123456789", 1), CARD_OK);
  const bytes& apdu = dev.sent.at(0);
  ASSERT_EQ(apdu.size(), 7u + 275u);
  EXPECT_EQ(bytes(apdu.begin(), apdu.begin() + 7), hex("80020000 000113"));
  const bytes data(apdu.begin() + 7, apdu.end());
  const std::string phrase = "zCOS_FMT_ENABLE_1";
  EXPECT_EQ(std::string(data.begin(), data.begin() + 17), phrase);
  EXPECT_EQ(data[17], 0);
  EXPECT_EQ(std::string(data.begin() + 18, data.begin() + 25), "Talvern");
  EXPECT_EQ(data[25], 0);
  EXPECT_EQ(std::string(data.begin() + 82, data.begin() + 114), label);  // no terminator
  EXPECT_EQ(std::string(data.begin() + 114, data.begin() + 130), "SERIAL0123456789");
  EXPECT_EQ(bytes(data.begin() + 146, data.begin() + 164), hex("00000000 00020000 000000000000 01 02 4D46"));
  const std::string key = "90901919282837374646505020206868";
  const std::uint8_t finals[] = {10, 16, 10};
  for (int i = 0; i < 3; ++i) {
    const auto rec = data.begin() + 164 + 37 * i;
    EXPECT_EQ(bytes(rec, rec + 4), hex("40002020"));
    EXPECT_EQ(std::string(rec + 4, rec + 36), key);
    EXPECT_EQ(rec[36], finals[i]);
  }
}

// 275 bytes round up to 18 blocks of 16, which is 288; adding the MAC gives Lc 304 (0130), and the
// class becomes 84.
TEST(CommandBytes, FormatDeviceUnderSecureMessaging) {
  fake_device dev;
  dev.answer_sw(0x9000);
  ASSERT_EQ(zcosapi_devmgr(&dev, 1).FormatDevice("m", "m", "l", "s", 0), CARD_OK);
  const bytes& apdu = dev.sent.at(0);
  // 275 bytes: 288 of ciphertext and 16 of MAC, lc 304, extended.
  ASSERT_EQ(apdu.size(), 7u + 304u);
  EXPECT_EQ(bytes(apdu.begin(), apdu.begin() + 7), hex("84020000 000130"));
}

// 513 bytes of party information is one more than 512; the manager returns CARD_NO_RESPONSE
// without transmitting, so nothing is recorded.
TEST(CommandBytes, PartyInformationAbove512BytesIsNotSent) {
  fake_device dev;
  ec_blob blob{};
  EXPECT_EQ(zcosapi_sessionkeymgr(&dev, 0).SessionKeyKAS_HostKey(0x40002020, bytes(513, 0), blob), CARD_NO_RESPONSE);
  EXPECT_TRUE(dev.sent.empty());
}

struct response_row {
  const char* what;
  bytes response;
  std::function<card_result(device_base*)> call;
  card_result expected;
};

// Sizes checked: health needs exactly 8 bytes, GetData 9 bytes will not fit an 8-byte buffer,
// ReadBinary returns 5 bytes when 4 were asked for, a card key blob needs 148 bytes, and 3 bytes
// of sign result cannot hold the leading value.
TEST(ResponseDecoding, SizesAndStatusWords) {
  std::array<std::uint8_t, 8> small{};
  std::array<std::uint8_t, 300> big{};
  std::size_t len = 0;
  std::uint32_t alg = 0;
  const response_row rows[] = {
      {"health with 4 bytes", hex("01020304 9000"),
       [](device_base* d) { std::array<std::uint8_t, 8> s{}; return zcosapi_devmgr(d, 0).GetHealthStatus(s); },
       CARD_WRONG_SIZE},
      {"health with 8 bytes", hex("0102030405060708 9000"),
       [](device_base* d) { std::array<std::uint8_t, 8> s{}; return zcosapi_devmgr(d, 0).GetHealthStatus(s); },
       CARD_OK},
      {"a refusal whatever the command", hex("6982"),
       [](device_base* d) { return zcosapi_filemgr(d, 0).DeleteById(1); }, 0x6982},
      {"GetData longer than the buffer", concat(bytes(9, 1), hex("9000")),
       [&](device_base* d) { return zcosapi_filemgr(d, 0).GetData(0x0102, small, len); }, CARD_WRONG_SIZE},
      {"GetData of an unknown tag", hex("6A88"),
       [&](device_base* d) { return zcosapi_filemgr(d, 0).GetData(0x0777, small, len); }, 0x6A88},
      {"ReadBinary more than asked", concat(bytes(5, 1), hex("9000")),
       [&](device_base* d) { return zcosapi_filemgr(d, 0).ReadBinary("f", 0, 4, big, len); }, CARD_WRONG_SIZE},
      {"PIN record of 10 bytes", concat(bytes(10, 1), hex("9000")),
       [](device_base* d) { pin_info_record r; return zcosapi_pinmgr(d, 0).GetPINInfo(2, r); }, CARD_WRONG_SIZE},
      {"card key blob shorter than 148", concat(bytes(147, 1), hex("9000")),
       [](device_base* d) { ec_blob b{}; return zcosapi_devmgr(d, 0).SecureMessageKAS_CardKey(b); }, CARD_WRONG_SIZE},
      {"public key larger than the buffer", concat(bytes(6 + 9, 1), hex("9000")),
       [&](device_base* d) { return zcosapi_keypairmgr(d, 0).AsymExportPub(0x4100, alg, small, len); }, CARD_WRONG_SIZE},
      {"export without a blob", concat(bytes(6 + 3, 1), hex("9000")),
       [&](device_base* d) { return zcosapi_keypairmgr(d, 0).AsymExportPub(0x4100, alg, big, len); }, CARD_WRONG_SIZE},
      {"sign result without its leading value", hex("010203 9000"),
       [&](device_base* d) { std::uint32_t v = 0; return zcosapi_keypairmgr(d, 0).AsymSign(1, 2, hex("00"), v, big, len); },
       CARD_WRONG_SIZE},
      {"cipher output larger than the buffer", concat(bytes(9, 1), hex("9000")),
       [&](device_base* d) { return zcosapi_sessionkeymgr(d, 0).SymEncryptUpdate(hex("00"), small, len); }, CARD_WRONG_SIZE},
  };
  // Each row gets its own device with one scripted answer, and the result is compared as a number,
  // so refusals such as 6982 and 6A88 must come back unchanged.
  for (const auto& row : rows) {
    fake_device dev;
    dev.answer(row.response);
    EXPECT_EQ(row.call(&dev), row.expected) << row.what;
  }
}

// The reply is a 4-byte algorithm identifier, two zero bytes, then a 264-byte blob whose first
// four bytes are 00000800. The manager reads the identifier as 0x40001001, counts only the blob in
// len, and returns it with those four bytes reversed to 00080000.
TEST(ResponseDecoding, ExportedPublicKeyComesBackLittleEndian) {
  fake_device dev;
  bytes blob(264, 0x77);
  blob[0] = 0x00; blob[1] = 0x00; blob[2] = 0x08; blob[3] = 0x00;  // 2048, big-endian
  dev.answer(concat(concat(hex("40001001 0000"), blob), hex("9000")));
  std::array<std::uint8_t, 264> out{};
  std::size_t len = 0;
  std::uint32_t alg = 0;
  ASSERT_EQ(zcosapi_keypairmgr(&dev, 0).AsymExportPub(0x4100, alg, out, len), CARD_OK);
  EXPECT_EQ(alg, 0x40001001u);
  EXPECT_EQ(len, 264u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 5), hex("00080000 77"));
}

TEST(FileInfoRecord, DecodesEachKindAndRefusesShortData) {
  // rest: name (16) · identifier (2) · two bytes · size (2) · type · more
  bytes rest(35, 0);
  std::copy_n("cmapfile", 8, rest.begin());
  rest[16] = 0x12; rest[17] = 0x34;  // identifier
  rest[18] = 0xAA; rest[19] = 0xBB;
  rest[20] = 0x01; rest[21] = 0x08;  // size 264
  rest[23] = 0x00; rest[24] = 0x00; rest[25] = 0x01; rest[26] = 0x02;
  rest[27] = 0x03; rest[28] = 0x04;

  // response puts the kind byte first, then rest cut to rest_len with the type written at index
  // 22, so rest_len alone decides whether a kind and type combination has enough bytes.
  auto response = [&](std::uint8_t kind, std::uint8_t type, std::size_t rest_len) {
    bytes r = rest;
    r[22] = type;
    r.resize(rest_len);
    r.insert(r.begin(), kind);
    return r;
  };
  file_info_record f;
  // Kind 1 with type 00 is accepted at 26 bytes of rest and refused at 25; type 10 needs 27, type
  // 20 is refused at 34, and type 40 or kind 2 are refused even at 35.
  ASSERT_TRUE(f.decode(response(1, 0x00, 26)));
  EXPECT_EQ(f.kind(), 1);
  EXPECT_EQ(f.type(), 0);
  EXPECT_EQ(f.name(), "cmapfile");
  EXPECT_EQ(f.identifier(), 0x1234);
  EXPECT_EQ(f.size(), 264);
  EXPECT_EQ(f.bytes[28], 0);

  ASSERT_TRUE(f.decode(response(1, 0x10, 27)));
  EXPECT_EQ(f.bytes[28], rest[26]);

  ASSERT_TRUE(f.decode(response(1, 0x30, 35)));
  EXPECT_EQ(f.size(), 264);
  // These values come from rest bytes 00000102 and 0304, read most significant byte first.
  EXPECT_EQ(f.host_u32(25), 0x00000102u);
  EXPECT_EQ(f.host_u16(29), 0x0304);

  // Kind 0 is accepted with only 20 bytes of rest and refused at 19.
  ASSERT_TRUE(f.decode(response(0, 0x00, 20)));
  EXPECT_EQ(f.identifier(), 0x1234);
  EXPECT_EQ(f.bytes[20], 0xAA);
  EXPECT_EQ(f.bytes[1], 0);

  EXPECT_FALSE(f.decode(response(1, 0x20, 34)));
  EXPECT_FALSE(f.decode(response(1, 0x10, 26)));
  EXPECT_FALSE(f.decode(response(1, 0x00, 25)));
  EXPECT_FALSE(f.decode(response(0, 0x00, 19)));
  EXPECT_FALSE(f.decode(response(1, 0x40, 35)));
  EXPECT_FALSE(f.decode(response(2, 0x00, 35)));
  EXPECT_FALSE(f.decode({}));
  // The refused decodes, the empty one included, leave f.bytes all zero, so no earlier record
  // survives a failed decode.
  EXPECT_EQ(f.bytes, (std::array<std::uint8_t, 37>{}));

  // Through the manager: a key file record one byte short is reported as 0x9000.
  fake_device dev;
  // The 34-byte key file record fails to decode inside SelectByName, which returns CARD_WRONG_SIZE
  // even though the card answered 9000.
  dev.answer(concat(response(1, 0x20, 34), hex("9000")));
  EXPECT_EQ(zcosapi_filemgr(&dev, 0).SelectByName("kxc00", f), CARD_WRONG_SIZE);
}

}  // namespace
}  // namespace vt::test
