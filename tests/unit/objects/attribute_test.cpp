#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_attribute_mgr.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {
namespace {

using test::as_bytes;
using test::attribute_template;

constexpr CK_ULONG ulong_size = sizeof(CK_ULONG);

// Integer attributes always hold one CK_ULONG, whatever width the caller gave;
// other types keep the length given.
TEST(AttributeRecord, IntegerTypesAreStoredAtTheInterfaceWidth) {
  struct row {
    CK_ATTRIBUTE_TYPE type;
    std::vector<CK_BYTE> given;
    CK_ULONG stored_length;
    CK_ULONG as_integer;
  };
  const std::vector<row> rows = {
      {CKA_KEY_TYPE, {3, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}, ulong_size, 3},  // cut
      {CKA_MODULUS_BITS, {0x00, 0x08}, ulong_size, 0x0800},                 // zero-padded
      {CKA_CLASS, {}, ulong_size, 0},
      {CKA_KEY_SPEC, {1}, ulong_size, 1},
      {CKA_LABEL, {'a', 'b', 'c'}, 3, 0x636261},
      {CKA_ID, {}, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    pkcs11_attribute a(r.type, r.given.data(), static_cast<CK_ULONG>(r.given.size()));
    EXPECT_EQ(a.length(), r.stored_length);
    EXPECT_EQ(a.as_ulong(), r.as_integer);
  }
}

TEST(AttributeRecord, NullValueStoresEmptyOrZero) {
  pkcs11_attribute label(CKA_LABEL, nullptr, 1000);
  EXPECT_EQ(label.length(), 0u);
  pkcs11_attribute bits(CKA_VALUE_BITS, nullptr, 1000);
  EXPECT_EQ(bits.length(), ulong_size);
  EXPECT_EQ(bits.as_ulong(), 0u);
}

TEST(AttributeMgr, SetReplacesInPlaceAndExportWritesLittleEndianRecords) {
  pkcs11_attribute_mgr mgr;
  mgr.set(CKA_LABEL, "old", 3);
  mgr.set(CKA_ID, "\x01\x02", 2);
  mgr.set(CKA_LABEL, "L", 1);  // replaces the first record, keeps its place
  ASSERT_EQ(mgr.size(), 2u);
  EXPECT_EQ(mgr.flat_size(), (1 + 8) + (2 + 8u));

  std::vector<CK_BYTE> out(mgr.flat_size());
  CK_ULONG length = static_cast<CK_ULONG>(out.size());
  ASSERT_EQ(mgr.export_flat(out.data(), &length), CKR_OK);
  EXPECT_EQ(length, 19u);
  const std::vector<CK_BYTE> expected = {
      0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'L',         // CKA_LABEL = 3
      0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02,  // CKA_ID = 0x102
  };
  EXPECT_EQ(out, expected);
}

TEST(AttributeMgr, ExportToShortOrNoBufferReportsTheTotal) {
  pkcs11_attribute_mgr mgr;
  mgr.set(CKA_LABEL, "abc", 3);
  std::vector<CK_BYTE> out(10, 0xEE);
  CK_ULONG length = 10;
  EXPECT_EQ(mgr.export_flat(out.data(), &length), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(out, std::vector<CK_BYTE>(10, 0xEE));
  length = 0;
  EXPECT_EQ(mgr.export_flat(nullptr, &length), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(length, 11u);
}

// Export from one object, import into an empty one: the same records, the
// class cached and a checker of that class made.
TEST(FlatBuffer, RoundTripRebuildsClassAndChecker) {
  auto source = test::build(attribute_template().klass(CKO_SECRET_KEY).text(CKA_LABEL, "k"));
  ASSERT_TRUE(source);
  CK_ULONG length = 0;
  ASSERT_EQ(source->export_attributes(nullptr, &length), CKR_DATA_LEN_RANGE);
  std::vector<CK_BYTE> flat(length);
  ASSERT_EQ(source->export_attributes(flat.data(), &length), CKR_OK);

  pkcs11_object copy;
  CK_ULONG in = static_cast<CK_ULONG>(flat.size());
  ASSERT_EQ(copy.import_attributes(flat.data(), &in), CKR_OK);
  EXPECT_EQ(in, flat.size());
  EXPECT_EQ(copy.object_class(), CKO_SECRET_KEY);
  ASSERT_NE(copy.verifier(), nullptr);
  EXPECT_TRUE(copy.verifier()->is_modifiable(CKA_ENCRYPT));  // a secret-key rule
  EXPECT_EQ(copy.object_size(), source->object_size());
  EXPECT_EQ(test::bytes_of(copy, CKA_LABEL), as_bytes("k"));
}

// Import appends every complete record, a known type included, and stops at
// the first one that runs past the end.
TEST(FlatBuffer, ImportAppendsDuplicatesAndStopsAtTruncatedRecord) {
  const std::vector<CK_BYTE> flat = {
      0x03, 0, 0, 0, 2, 0, 0, 0, 'n', 'u',  // CKA_LABEL "nu"
      0x03, 0, 0, 0, 1, 0, 0, 0, 'x',       // CKA_LABEL again
      0x02, 0x01, 0, 0, 9, 0, 0, 0, 1, 2,   // CKA_ID claiming 9 bytes, 2 present
  };
  pkcs11_object o;
  CK_ULONG length = static_cast<CK_ULONG>(flat.size());
  EXPECT_EQ(o.import_attributes(flat.data(), &length), CKR_ATTRIBUTE_TYPE_INVALID);  // no class
  EXPECT_EQ(length, 19u);
  EXPECT_EQ(o.attributes().size(), 2u);
  EXPECT_EQ(test::bytes_of(o, CKA_LABEL), as_bytes("nu"));  // first record wins
  EXPECT_FALSE(o.has_attribute(CKA_ID));
  EXPECT_EQ(o.verifier(), nullptr);
}

}  // namespace
}  // namespace vt
