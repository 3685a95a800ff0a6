// The identifiers, slot bitmaps and record layouts of the card files, byte
// for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/container_info_record.h"
#include "pkcs11/storage/container_map_record.h"
#include "pkcs11/storage/data_object_record.h"
#include "pkcs11/storage/file_id_hash.h"
#include "pkcs11/storage/key_info_flags.h"
#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/storage/secret_key_flags.h"
#include "pkcs11/storage/secret_key_record.h"
#include "pkcs11/storage/slot_bitmap.h"

namespace vt {
namespace {

std::span<const std::uint8_t> text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FileIdHash, KnownNames) {
  struct row {
    std::string_view name;
    std::uint16_t fid;
  };
  for (const row& r : {row{"abc", 0x58E9}, row{"contInfo", 0x32A6}, row{"keyObjects", 0xD09A},
                       row{"ObjFileIdx", 0xF87E}, row{"cert00", 0x0B80}}) {
    EXPECT_EQ(file_id_hash(r.name), r.fid) << r.name;
  }
  // The numbered names hashed without building them agree with the names.
  EXPECT_EQ(layout::numbered_fid("cert", 0), 0x0B80);
  EXPECT_EQ(layout::numbered_fid("kxc", 7), file_id_hash(layout::container_cert_name(7, 1)));
  EXPECT_EQ(layout::numbered_fid("ksc", 12), file_id_hash("ksc12"));
}

TEST(ContainerMapRecord, NameAbWithSignaturePairMatchesTheMinidriverLayout) {
  container_map_record r;
  r.flags = container_map_record::FLAG_VALID;
  r.set_name("ab");
  r.set_key_bits(layout::KEY_SPEC_SIGNATURE, 2048);

  std::array<std::uint8_t, container_map_record::SIZE> b{};
  r.encode(b);
  std::array<std::uint8_t, container_map_record::SIZE> expected{};
  expected[0] = 0x61;
  expected[2] = 0x62;
  expected[80] = 0x01;
  expected[82] = 0x00;
  expected[83] = 0x08;
  EXPECT_EQ(b, expected);

  const auto back = container_map_record::decode(b);
  EXPECT_EQ(back.name(), "ab");
  EXPECT_TRUE(back.valid());
  EXPECT_EQ(back.key_bits(layout::KEY_SPEC_SIGNATURE), 2048);
  EXPECT_EQ(back.key_bits(layout::KEY_SPEC_EXCHANGE), 0);
}

TEST(ContainerMapRecord, NameBytesAreSignExtendedAndLongNamesKeepUnit39) {
  container_map_record r;
  r.name_units.fill(0x1234);
  r.set_name("\xE9t\xE9");
  EXPECT_EQ(r.name_units[0], 0xFFE9);
  EXPECT_EQ(r.name_units[1], 0x0074);
  EXPECT_EQ(r.name_units[3], 0x0000);  // the terminator is copied ...
  EXPECT_EQ(r.name_units[4], 0x1234);  // ... and nothing after it
  EXPECT_EQ(r.name(), "\xE9t\xE9");

  container_map_record longer;
  longer.name_units[39] = 0x4142;
  longer.set_name(std::string(45, 'x'));
  EXPECT_EQ(longer.name_units[38], 'x');
  EXPECT_EQ(longer.name_units[39], 0x4142);
  EXPECT_EQ(longer.name(), std::string(39, 'x'));
}

TEST(SlotBitmap, MostSignificantBitFirst) {
  std::array<std::uint8_t, 2> map{};
  bitmap_set(map, 0, true);
  bitmap_set(map, 9, true);
  EXPECT_EQ(map, (std::array<std::uint8_t, 2>{0x80, 0x40}));
  EXPECT_EQ(bitmap_used(map, 16), 2U);
  EXPECT_EQ(bitmap_lowest_free(map, 16), 1);
  EXPECT_EQ(bitmap_highest_used(map, 16), 9);
  bitmap_set(map, 9, false);
  EXPECT_EQ(map, (std::array<std::uint8_t, 2>{0x80, 0x00}));

  std::array<std::uint8_t, 2> full{0xFF, 0xFF};
  EXPECT_EQ(bitmap_lowest_free(full, 16), -1);
  EXPECT_EQ(bitmap_highest_used(std::array<std::uint8_t, 2>{}, 16), -1);
}

TEST(ContainerInfoRecord, DefaultRecordHasMagicAndFlagWordsOnly) {
  std::array<std::uint8_t, container_info_record::SIZE> b{};
  container_info_record::make_default().encode(b);

  std::array<std::uint8_t, container_info_record::SIZE> expected{};
  expected[0] = 0x32, expected[1] = 0x6E, expected[2] = 0x6F, expected[3] = 0x63;
  // Flag words sit after label (64) and label length, and for keys after the key type.
  for (const std::size_t key_at : {136U, 351U}) {
    store_le32(expected, key_at + 69, 0xF2);        // public key
    store_le32(expected, key_at + 73 + 69, 0x6FB);  // private key
  }
  store_le32(expected, 282 + 65, 0x06);
  store_le32(expected, 497 + 65, 0x06);
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(container_info_record::decode(b).has_magic());
}

TEST(ContainerInfoRecord, PartsOfEachKeySpecLandAtTheirOffsets) {
  auto r = container_info_record::make_default();
  r.set_id(layout::KEY_SPEC_EXCHANGE, std::vector<std::uint8_t>(70, 0xAA));  // cut to 64
  r.set_id(layout::KEY_SPEC_SIGNATURE, text("sig"));
  r.cert_present(layout::KEY_SPEC_EXCHANGE) = 1;
  r.private_key(layout::KEY_SPEC_SIGNATURE).set_label(text(std::string(80, 'L')));  // cut to 63
  r.private_key(layout::KEY_SPEC_SIGNATURE).key_type = 0x11223344;
  r.certificate(layout::KEY_SPEC_EXCHANGE).set_label(text("cn"));

  std::array<std::uint8_t, container_info_record::SIZE> b{};
  r.encode(b);
  EXPECT_EQ(b[4], 's');
  EXPECT_EQ(b[68], 3);
  EXPECT_EQ(b[69], 0xAA);
  EXPECT_EQ(b[132], 0xAA);
  EXPECT_EQ(b[133], 64);
  EXPECT_EQ(b[134], 0);
  EXPECT_EQ(b[135], 1);
  EXPECT_EQ(b[209], 'L');
  EXPECT_EQ(b[209 + 64], 63);
  EXPECT_EQ(load_le32(b, 209 + 65), 0x11223344U);
  EXPECT_EQ(b[497], 'c');
  EXPECT_EQ(b[497 + 64], 2);

  // Lengths read from a damaged card never reach past their fields.
  b[68] = 200;
  b[209 + 64] = 255;
  const auto back = container_info_record::decode(b);
  EXPECT_EQ(back.id(layout::KEY_SPEC_SIGNATURE).size(), 64U);
  EXPECT_EQ(back.private_key(layout::KEY_SPEC_SIGNATURE).label_bytes().size(), 64U);
  EXPECT_EQ(back.id(layout::KEY_SPEC_EXCHANGE).size(), 64U);
}

TEST(SecretKeyRecord, FieldOffsetsAndValueLimit) {
  secret_key_record r;
  r.in_use = 1;
  r.set_label(text("aes key"));
  r.key_type = 0x1F;
  r.set_id(text("id-1"));
  r.set_key(std::vector<std::uint8_t>(24, 0x5A));
  r.flags = SECRET_FLAG_ENCRYPT | SECRET_FLAG_TRUSTED;
  r.held_length = 0x20;  // in the four bytes older builds wrote as zero
  r.index = 9;

  std::array<std::uint8_t, secret_key_record::SIZE> b{};
  r.encode(b);
  EXPECT_EQ(load_le32(b, 0), 1U);
  EXPECT_EQ(b[4], 'a');
  EXPECT_EQ(b[68], 7);
  EXPECT_EQ(load_le32(b, 69), 0x1FU);
  EXPECT_EQ(b[73], 'i');
  EXPECT_EQ(b[137], 4);
  EXPECT_EQ(b[142], 0x5A);
  EXPECT_EQ(b[165], 0x5A);
  EXPECT_EQ(b[166], 0x00);
  EXPECT_EQ(b[174], 24);
  EXPECT_EQ(load_le32(b, 175), 0x20U);
  EXPECT_EQ(load_le32(b, 179), 0x4020U);
  EXPECT_EQ(load_le32(b, 183), 9U);

  const auto back = secret_key_record::decode(b);
  EXPECT_EQ(std::vector<std::uint8_t>(back.key().begin(), back.key().end()), std::vector<std::uint8_t>(24, 0x5A));
  EXPECT_EQ(back.index, 9U);

  // A value that does not fit is not stored at all.
  r.set_key(std::vector<std::uint8_t>(33, 0x77));
  EXPECT_EQ(r.key().size(), 0U);
  EXPECT_EQ(r.key_bytes, (std::array<std::uint8_t, 32>{}));
}

// Flag words as builds before the newer bits wrote them read safe: secret
// keys sensitive and wrappable only under a trusted key, container keys as
// those builds loaded them (modifiable public keys, keys made on the card).
TEST(RecordFlags, OlderWordsReadSafe) {
  // A secret-key record of an older build: an extractable key it stored as
  // not sensitive, which it could not say.
  std::array<std::uint8_t, secret_key_record::SIZE> b{};
  store_le32(b, 0, 1);
  store_le32(b, 179, SECRET_FLAG_ENCRYPT | SECRET_FLAG_DECRYPT | SECRET_FLAG_EXTRACTABLE);
  const std::uint32_t secret_word = secret_key_record::decode(b).flags;
  const auto container = container_info_record::make_default();
  const std::uint32_t public_word = container.public_key(layout::KEY_SPEC_SIGNATURE).flags;
  const std::uint32_t private_word = container.private_key(layout::KEY_SPEC_SIGNATURE).flags;

  const auto read = [](std::span<const record_flag> table, std::uint32_t word, CK_ATTRIBUTE_TYPE type) {
    for (const record_flag& f : table)
      if (f.type == type) return flag_in(f, word);
    ADD_FAILURE() << "no bit for " << type;
    return false;
  };
  const struct {
    const char* what;
    std::span<const record_flag> table;
    std::uint32_t word;
    CK_ATTRIBUTE_TYPE type;
    bool expected;
  } rows[] = {
      {"secret sensitive", SECRET_KEY_FLAGS, secret_word, CKA_SENSITIVE, true},
      {"secret wrap with trusted", SECRET_KEY_FLAGS, secret_word, CKA_WRAP_WITH_TRUSTED, true},
      {"secret extractable", SECRET_KEY_FLAGS, secret_word, CKA_EXTRACTABLE, true},
      {"secret trusted", SECRET_KEY_FLAGS, secret_word, CKA_TRUSTED, false},
      {"public modifiable", PUBLIC_KEY_FLAGS, public_word, CKA_MODIFIABLE, true},
      {"public local", PUBLIC_KEY_FLAGS, public_word, CKA_LOCAL, true},
      {"private local", PRIVATE_KEY_FLAGS, private_word, CKA_LOCAL, true},
      {"private sensitive", PRIVATE_KEY_FLAGS, private_word, CKA_SENSITIVE, true},
  };
  for (const auto& r : rows) EXPECT_EQ(read(r.table, r.word, r.type), r.expected) << r.what;
}

// The newer bits lie where older builds wrote nothing, in the same word at
// the same offset; each table names a bit once.
TEST(RecordFlags, NewerBitsUseOnlyFreeBits) {
  const struct {
    std::span<const record_flag> table;
    std::uint32_t older;  // the bits older builds wrote
    std::uint32_t no_id;  // the word's "empty CKA_ID" bit, none for secret keys
  } tables[] = {
      {SECRET_KEY_FLAGS, 0x7FEF, 0},
      {PUBLIC_KEY_FLAGS, 0x1F7, PUB_FLAG_NO_ID},
      {PRIVATE_KEY_FLAGS, 0x1FFF, PRI_FLAG_NO_ID},
      {CERTIFICATE_FLAGS, 0x7, CERT_FLAG_NO_ID},
  };
  for (const auto& t : tables) {
    std::uint32_t seen = 0;
    for (const record_flag& f : t.table) {
      EXPECT_EQ(seen & f.bit, 0U) << f.type;
      seen |= f.bit;
      // A bit older builds never set stands for the value they meant.
      if ((t.older & f.bit) == 0) {
        EXPECT_FALSE(f.set_means) << f.type;
      }
    }
    // Set, it means what older builds never wrote: an ID that is empty.
    EXPECT_EQ(t.no_id & (seen | t.older), 0U);
  }
  std::array<std::uint8_t, secret_key_record::SIZE> b{};
  secret_key_record r;
  r.flags = SECRET_FLAG_NOT_SENSITIVE | SECRET_FLAG_WRAP_WITHOUT_TRUST;
  r.encode(b);
  EXPECT_EQ(load_le32(b, 179), 0x18000U);
}

TEST(DataObjectRecord, FieldOffsetsAndZeroLengthsReadAsText) {
  data_object_record r;
  r.in_use = 1;
  r.set_label(text("label"));
  r.set_application(text("app"));
  r.set_object_id(std::vector<std::uint8_t>{0x06, 0x03, 0x2A, 0x03, 0x04});
  r.flags = DATA_FLAG_PRIVATE | DATA_FLAG_MODIFIABLE;
  r.index = 5;
  r.value_size = 300;
  r.set_file_name(layout::data_value_name(5, r.is_private()));

  std::array<std::uint8_t, data_object_record::SIZE> b{};
  r.encode(b);
  EXPECT_EQ(b[4], 'l');
  EXPECT_EQ(b[67], 5);
  EXPECT_EQ(b[68], 'a');
  EXPECT_EQ(b[131], 3);
  EXPECT_EQ(b[132], 0x06);
  EXPECT_EQ(load_le32(b, 164), 3U);
  EXPECT_EQ(load_le32(b, 168), 5U);
  EXPECT_EQ(load_le32(b, 172), 300U);
  EXPECT_EQ(b[176], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[177])), "pri05");

  // Records whose lengths were stored as 0 give the zero-terminated text.
  b[67] = 0;
  b[131] = 0;
  const auto back = data_object_record::decode(b);
  EXPECT_EQ(as_text(back.label_bytes()), "label");
  EXPECT_EQ(as_text(back.application_bytes()), "app");
  EXPECT_EQ(back.file_name_text(), "pri05");
}

}  // namespace
}  // namespace vt
