// Key files and key pairs of containers: generation, import (checked by
// verifying the card's signatures with the host's copy of the key), export
// and deletion.
#include "store_fixture.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "cardos/card_algorithms.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt::test {
namespace {

// Three containers are added, and an entropy-seeded DRBG supplies the host-side key generation.
// TearDown frees the DRBG before the entropy source it was seeded from.
class KeyTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_containers(3, "k");
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0), 0);
  }
  void TearDown() override {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
    StoreTest::TearDown();
  }

  // Card signature of a SHA-256 digest with the container's private key.
  bytes card_sign(std::size_t index, unsigned spec, const bytes& hash) {
    // lead is an output that is not checked. The 512-byte buffer is cut to the length the card
    // reports.
    std::uint32_t lead = 0;
    bytes sig(512);
    std::size_t length = 0;
    EXPECT_EQ(store->asym_sign(index, spec, ALG_SHA256, hash, lead, sig, length), CARD_OK);
    sig.resize(length);
    return sig;
  }

  static bool rsa_verifies(mbedtls_rsa_context& rsa, const bytes& hash, const bytes& sig) {
    // A signature whose length differs from the modulus size fails before verification. The 32 is
    // the SHA-256 digest length.
    return sig.size() == mbedtls_rsa_get_len(&rsa) &&
           mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32, hash.data(),
                                    sig.data()) == 0;
  }

  // A number right-aligned in a big-endian field of `width` bytes.
  static void put_number(std::span<std::uint8_t> blob, std::size_t at, std::size_t width, const mbedtls_mpi& n) {
    // Writes the number big-endian, zero-padded on the left to width, and fails if it does not
    // fit. A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_EQ(mbedtls_mpi_write_binary(&n, blob.data() + at, width), 0);
  }

  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  // 32 bytes, the SHA-256 length that both signing paths expect.
  const bytes digest = pattern(32, 0x42);
};

TEST_F(KeyTest, GeneratedRsaPairSignsAndExportsItsPublicKey) {
  ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_EXCHANGE, 1024), CARD_OK);
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_EQ(map.exchange_bits, 1024);
  EXPECT_EQ(map.signature_bits, 0);

  std::uint32_t algorithm = 0;
  // For 1024 bits the blob is 264 bytes: a 4-byte little-endian bit length, a 256-byte modulus
  // field, then a 4-byte exponent at offset 260.
  std::array<std::uint8_t, 264> blob{};
  std::size_t length = 0;
  ASSERT_EQ(store->export_public_key(0, layout::KEY_SPEC_EXCHANGE, algorithm, blob, length), CARD_OK);
  EXPECT_EQ(algorithm, ALG_RSA_1024);
  ASSERT_EQ(length, 264U);
  EXPECT_EQ(load_le32(blob, 0), 1024U);

  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  // The 128-byte modulus is right-aligned in its 256-byte field, so it starts at 4 + 256 − 128 =
  // 132.
  ASSERT_EQ(mbedtls_rsa_import_raw(&rsa, blob.data() + 4 + 128, 128, nullptr, 0, nullptr, 0, nullptr, 0,
                                   blob.data() + 260, 4),
            0);
  ASSERT_EQ(mbedtls_rsa_complete(&rsa), 0);
  EXPECT_TRUE(rsa_verifies(rsa, digest, card_sign(0, layout::KEY_SPEC_EXCHANGE, digest)));
  mbedtls_rsa_free(&rsa);

  // A buffer shorter than the blob.
  std::array<std::uint8_t, 100> small{};
  // A 100-byte buffer is smaller than the 264-byte blob, and the export is refused with 1.
  EXPECT_EQ(store->export_public_key(0, layout::KEY_SPEC_EXCHANGE, algorithm, small, length), 1U);
}

TEST_F(KeyTest, ImportedRsaPairIsTheHostsKey) {
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  ASSERT_EQ(mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg_, 1024, 65537), 0);
  mbedtls_mpi n, e, d, p, q, dp, dq, qp;
  for (auto* m : {&n, &e, &d, &p, &q, &dp, &dq, &qp}) mbedtls_mpi_init(m);
  ASSERT_EQ(mbedtls_rsa_export(&rsa, &n, &p, &q, &d, &e), 0);
  ASSERT_EQ(mbedtls_rsa_export_crt(&rsa, &dp, &dq, &qp), 0);

  std::array<std::uint8_t, 264> pub{};
  store_le32(pub, 0, 1024);
  // The public blob uses the same layout as the export: n right-aligned in 256 bytes, then e in 4
  // bytes at 260.
  put_number(pub, 4, 256, n);
  put_number(pub, 260, 4, e);
  // The private blob holds the length, d in a 256-byte field, then p, q, dp, dq and qp in 128-byte
  // fields from offset 260. 260 + 5 × 128 = 900, so the last 4 of the 904 bytes stay zero.
  std::array<std::uint8_t, 904> pri{};
  store_le32(pri, 0, 1024);
  put_number(pri, 4, 256, d);
  std::size_t at = 260;
  for (const auto* m : {&p, &q, &dp, &dq, &qp}) {
    put_number(pri, at, 128, *m);
    at += 128;
  }
  ASSERT_EQ(store->import_key_pair(1, layout::KEY_SPEC_SIGNATURE, 1024, pub, pri), CARD_OK);
  // A card signature that verifies with the host's key shows the card holds that same key.
  EXPECT_TRUE(rsa_verifies(rsa, digest, card_sign(1, layout::KEY_SPEC_SIGNATURE, digest)));
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(1, map), CARD_OK);
  EXPECT_EQ(map.signature_bits, 1024);

  for (auto* m : {&n, &e, &d, &p, &q, &dp, &dq, &qp}) mbedtls_mpi_free(m);
  mbedtls_rsa_free(&rsa);
}

TEST_F(KeyTest, ImportedEcPairSignsAndExportsThePoint) {
  mbedtls_ecdsa_context ec;
  mbedtls_ecdsa_init(&ec);
  ASSERT_EQ(mbedtls_ecdsa_genkey(&ec, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random, &drbg_), 0);
  // 144 bytes: the length at 0, X right-aligned in 68 bytes at 4, Y in 68 bytes at 72, and 4 bytes
  // left over.
  std::array<std::uint8_t, 144> pub{};
  store_le32(pub, 0, 256);
  put_number(pub, 4, 68, ec.Q.X);
  put_number(pub, 72, 68, ec.Q.Y);
  // The private blob is the length plus d in one 68-byte field.
  std::array<std::uint8_t, 72> pri{};
  store_le32(pri, 0, 256);
  put_number(pri, 4, 68, ec.d);

  // The EC public and private halves are imported by separate calls into the same slot.
  ASSERT_EQ(store->import_ec_public_key(2, layout::KEY_SPEC_SIGNATURE, pub), CARD_OK);
  ASSERT_EQ(store->import_ec_private_key(2, layout::KEY_SPEC_SIGNATURE, pri), CARD_OK);
  std::uint32_t algorithm = 0;
  std::array<std::uint8_t, 264> exported{};
  std::size_t length = 0;
  ASSERT_EQ(store->export_public_key(2, layout::KEY_SPEC_SIGNATURE, algorithm, exported, length), CARD_OK);
  EXPECT_EQ(algorithm, ALG_EC_256);
  ASSERT_EQ(length, 144U);
  // The exported blob is byte for byte the imported one, length field included.
  EXPECT_EQ(part(bytes(exported.begin(), exported.end()), 0, 144), bytes(pub.begin(), pub.end()));

  const bytes sig = card_sign(2, layout::KEY_SPEC_SIGNATURE, digest);
  // The signature is r then s, 32 bytes each, read as big-endian numbers for the host's check.
  ASSERT_EQ(sig.size(), 64U);
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  ASSERT_EQ(mbedtls_mpi_read_binary(&r, sig.data(), 32), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&s, sig.data() + 32, 32), 0);
  EXPECT_EQ(mbedtls_ecdsa_verify(&ec.grp, digest.data(), digest.size(), &ec.Q, &r, &s), 0);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  mbedtls_ecdsa_free(&ec);

  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(2, map), CARD_OK);
  EXPECT_EQ(map.signature_bits, 256);
}

TEST_F(KeyTest, DeletionRemovesFilesAndRecords) {
  ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_SIGNATURE, 256), CARD_OK);
  ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_EXCHANGE, 256), CARD_OK);
  container_info_record info;
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  // A label is set so the test can show that deletion clears the info record as well.
  info.signature_public.set_label(as_bytes("pub"));
  ASSERT_EQ(store->write_container_info_record(0, info), CARD_OK);

  ASSERT_EQ(store->delete_key_pair(0, layout::KEY_SPEC_SIGNATURE), CARD_OK);
  std::uint32_t algorithm = 0;
  std::array<std::uint8_t, 264> blob{};
  std::size_t length = 0;
  EXPECT_EQ(store->export_public_key(0, layout::KEY_SPEC_SIGNATURE, algorithm, blob, length), SW_FILE_NOT_FOUND);
  // Deleting the signature pair leaves the exchange pair exportable.
  EXPECT_EQ(store->export_public_key(0, layout::KEY_SPEC_EXCHANGE, algorithm, blob, length), CARD_OK);
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_EQ(map.signature_bits, 0);
  EXPECT_EQ(map.exchange_bits, 256);
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  EXPECT_EQ(info.signature_public.label_bytes().size(), 0U);
  // Deleting again finds no files and is fine.
  EXPECT_EQ(store->delete_key_pair(0, layout::KEY_SPEC_SIGNATURE), CARD_OK);

  // Key spec 3 deletes no file but clears both pairs in the records.
  ASSERT_EQ(store->delete_key_pair(0, 3), CARD_OK);
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_EQ(map.exchange_bits, 0);
  // The exchange key's files survive key spec 3, which cleared only the records.
  EXPECT_EQ(store->export_public_key(0, layout::KEY_SPEC_EXCHANGE, algorithm, blob, length), CARD_OK);

  // This removes the key files, marks the map record invalid and zeroes the container's 566-byte
  // info record.
  ASSERT_EQ(store->delete_container_keys(0), CARD_OK);
  EXPECT_EQ(store->export_public_key(0, layout::KEY_SPEC_EXCHANGE, algorithm, blob, length), SW_FILE_NOT_FOUND);
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_FALSE(map.valid());
  EXPECT_EQ(part(file("contInfo"), 0, 566), bytes(566, 0));
}

TEST_F(KeyTest, IndexAndKeySpecOutOfRange) {
  std::uint32_t lead = 0, algorithm = 0;
  std::array<std::uint8_t, 264> out{};
  std::size_t length = 0;
  const std::array<std::uint8_t, 264> pub{};
  const std::array<std::uint8_t, 904> pri{};
  // Index 8 lies past the eight slots, and key specs 0 and 3 are outside the two pairs. Every key
  // operation rejects all three combinations with the same code.
  for (const auto& [index, spec] : {std::pair<std::size_t, unsigned>{8, 1}, {0, 0}, {0, 3}}) {
    EXPECT_EQ(store->create_key_files(index, spec), 0x80100030U);
    EXPECT_EQ(store->generate_key_pair(index, spec, 1024), 0x80100030U);
    EXPECT_EQ(store->import_key_pair(index, spec, 1024, pub, pri), 0x80100030U);
    EXPECT_EQ(store->export_public_key(index, spec, algorithm, out, length), 0x80100030U);
    EXPECT_EQ(store->asym_sign(index, spec, 0, digest, lead, out, length), 0x80100030U);
    EXPECT_EQ(store->asym_en_decrypt(index, spec, digest, lead, out, length), 0x80100030U);
    EXPECT_EQ(store->asym_key_operation(index, spec, digest, lead, out, length), 0x80100030U);
  }
  // The deletion calls reject index 8 in the same way.
  EXPECT_EQ(store->delete_key_pair(8, 1), 0x80100030U);
  EXPECT_EQ(store->delete_container_keys(8), 0x80100030U);
}

}  // namespace
}  // namespace vt::test
