// Key pairs (generation, import, export, private operations) and session keys, checked
// against mbed TLS on the host side.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include "host.h"
#include "simulator/crypto/asym.h"
#include "simulator/crypto/key_wrap.h"
#include "simulator/crypto/random.h"

namespace vtsim::testing {
namespace {

// Generates, imports and uses key pairs and session keys on the simulated token through raw
// command APDUs, and checks each result on the host with mbed TLS. Exported RSA and EC public keys
// verify the card's signatures, the card undoes host RSA encryption, and host AES-CBC matches the
// card's chunked ciphering. The fixture formats the card, selects the working directory and
// verifies the user PIN, so tests run logged in. key_files creates the empty public and private
// key files a pair is generated or imported into. Private and secret key imports come after
// agree_session_key, whose result the host uses to AES-key-wrap the key material.
bytes sha256_of(const std::string& text) {
  bytes digest(32);
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), 0);
  return digest;
}

// An RSA public key taken from the export blob (bit length, modulus field, exponent field).
struct rsa_public {
  // The export blob is a 4-byte bit length, the modulus right-aligned in a 256-byte field, and a
  // 4-byte exponent at offset 260; stripping leading zeros lets a 1024-bit modulus in that field
  // import at its true length.
  explicit rsa_public(const bytes& blob) {
    mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, 0);
    const bytes n = strip_zeros(byte_view(blob).subspan(4, 256));
    mbedtls_rsa_import_raw(&ctx, n.data(), n.size(), nullptr, 0, nullptr, 0, nullptr, 0, blob.data() + 260, 4);
    mbedtls_rsa_complete(&ctx);
  }
  ~rsa_public() { mbedtls_rsa_free(&ctx); }
  // Copies are deleted because the destructor frees the context, and two copies would free it
  // twice.
  rsa_public(const rsa_public&) = delete;
  rsa_public& operator=(const rsa_public&) = delete;
  mbedtls_rsa_context ctx;
};

class card_keys : public ::testing::Test {
 protected:
  void SetUp() override {
    h.format(0);
    ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
    ASSERT_EQ(h.verify(2, kUserPin), 0x9000);
  }
  // Creates the empty public (type 0x20) and private (type 0x30) key files that generation and
  // import below write into.
  void key_files(std::uint16_t pub, std::uint16_t pri) {
    ASSERT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0x20, pub, 0, "", 0xFF, 0x11, 0x11)).sw, 0x9000);
    ASSERT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0x30, pri, 0, "", 0x00, 0x11, 0x11)).sw, 0x9000);
  }
  // Export (INS 0x84) takes the public file's identifier and answers a 6-byte header followed by
  // the key blob.
  reply export_pub(std::uint16_t fid) {
    bytes d;
    put_u16(d, fid);
    return h.cmd(0x80, 0x84, 0x01, 0x00, d, 0);
  }
  // Sign (INS 0x89) takes the private file's identifier, a 4-byte hash id and the data; the reply
  // is a 4-byte word followed by the signature.
  reply sign(std::uint16_t fid, std::uint32_t hash_id, const bytes& data) {
    bytes d;
    put_u16(d, fid);
    put_u32(d, hash_id);
    append(d, data);
    return h.cmd(0x80, 0x89, 0x01, 0x00, d, 0);
  }
  host h{token::create({.serial = "SIM0000000000001"})};
};

TEST_F(card_keys, GeneratedRsaPairExportsSignsAndDecrypts) {
  key_files(0x4103, 0x4203);
  // Same layout the EC test builds field by field: public and private file identifiers, a 4-byte
  // algorithm and two closing bytes.
  ASSERT_EQ(h.cmd(0x80, 0x81, 0x00, 0x00, from_hex("41 03 42 03 40 00 10 01 00 03"), 0).sw, 0x9000);
  const reply exported = export_pub(0x4103);
  ASSERT_EQ(exported.sw, 0x9000);
  // 264 = 4 bit-length bytes + 256 modulus + 4 exponent; the first 10 bytes are the algorithm and
  // closing bytes from generation, then the bit length 0x800 = 2048.
  ASSERT_EQ(exported.data.size(), 6u + 264u);
  EXPECT_EQ(bytes(exported.data.begin(), exported.data.begin() + 10), from_hex("40001001 0003 00000800"));
  const bytes blob(exported.data.begin() + 6, exported.data.end());
  rsa_public pub(blob);

  const bytes digest = sha256_of("to be signed");
  const reply signed_digest = sign(0x4203, 0x40000013, digest);
  ASSERT_EQ(signed_digest.sw, 0x9000);
  ASSERT_EQ(signed_digest.data.size(), 4u + 256u);
  // The leading word equals the signature length, 256 bytes for the 2048-bit key.
  EXPECT_EQ(get_u32(signed_digest.data, 0), 256u);
  EXPECT_EQ(mbedtls_rsa_pkcs1_verify(&pub.ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32,
                                     digest.data(), signed_digest.data.data() + 4),
            0);
  // With this hash id the card takes exactly a 32-byte digest, so 31 bytes is a wrong length
  // (0x6700); an unknown hash id is bad data (0x6A80).
  EXPECT_EQ(sign(0x4203, 0x40000013, bytes(31, 0)).sw, 0x6700);  // digest of the wrong size
  EXPECT_EQ(sign(0x4203, 0x40000099, digest).sw, 0x6A80);

  const std::string secret = "session secret";
  bytes cipher(256);
  // PKCS#1 v1.5 encryption on the host with the exported key, which the card must undo with
  // private file 0x4203.
  ASSERT_EQ(mbedtls_rsa_pkcs1_encrypt(&pub.ctx, random_callback, nullptr, MBEDTLS_RSA_PUBLIC, secret.size(),
                                      reinterpret_cast<const unsigned char*>(secret.data()), cipher.data()),
            0);
  bytes d{0x42, 0x03};
  append(d, cipher);
  // Decrypt (INS 0x87) strips the padding, and its reply has four bytes before the recovered
  // secret.
  const reply plain = h.cmd(0x80, 0x87, 0x00, 0x00, d, 0);
  ASSERT_EQ(plain.sw, 0x9000);
  EXPECT_EQ(std::string(plain.data.begin() + 4, plain.data.end()), secret);
  // INS 0x88 returns the bare RSA result, so after the same four bytes the block begins 00 02, the
  // PKCS#1 v1.5 encryption header.
  const reply raw = h.cmd(0x80, 0x88, 0x00, 0x00, d, 0);
  ASSERT_EQ(raw.sw, 0x9000);
  EXPECT_EQ(raw.data[4], 0x00);
  EXPECT_EQ(raw.data[5], 0x02);  // the padded block itself

  // Logged out: the private key may not be used; its public half stays readable.
  ASSERT_EQ(h.cmd(0x80, 0x35, 0x00, 0x00).sw, 0x9000);
  EXPECT_EQ(sign(0x4203, 0x40000013, digest).sw, 0x6982);
  EXPECT_EQ(export_pub(0x4103).sw, 0x9000);
}

TEST_F(card_keys, GeneratedEcPairSignsTheDataAsTheHash) {
  // Each row gives the algorithm, the curve size in bits and the coordinate length in bytes: 32
  // for P-256, and 66 for P-521 since 521 bits round up to 66 bytes.
  for (const auto& [algorithm, bits, length] : {std::tuple{0x40001010u, 256u, 32u}, std::tuple{0x40001011u, 521u, 66u}}) {
    // Each curve gets its own files, with the private one 0x100 above the public: 0x4403/0x4503
    // and 0x4404/0x4504.
    const std::uint16_t pub_fid = bits == 256 ? 0x4403 : 0x4404;
    key_files(pub_fid, pub_fid + 0x100);
    bytes gen;
    put_u16(gen, pub_fid);
    put_u16(gen, pub_fid + 0x100);
    put_u32(gen, algorithm);
    gen.insert(gen.end(), {0x00, 0x03});
    ASSERT_EQ(h.cmd(0x80, 0x81, 0x00, 0x00, gen, 0).sw, 0x9000);
    const reply exported = export_pub(pub_fid);
    // The bit length is at offset 6, then x and y are each right-aligned in a 68-byte field at
    // offsets 10 and 78.
    ASSERT_EQ(exported.data.size(), 6u + 144u);
    EXPECT_EQ(get_u32(exported.data, 6), bits);
    // Right alignment places a P-256 x from 10 + 36 = 46 up to 78, and a P-521 x from 12 up to 78.
    const bytes x(exported.data.begin() + 10 + 68 - length, exported.data.begin() + 10 + 68);
    const bytes y(exported.data.begin() + 78 + 68 - length, exported.data.begin() + 78 + 68);
    const bytes digest = sha256_of("ec data");
    const reply sig = sign(pub_fid + 0x100, 0x40000013, digest);
    ASSERT_EQ(sig.sw, 0x9000);
    // Four bytes, then r and s of one coordinate length each: 68 bytes in all for P-256 and 136
    // for P-521.
    ASSERT_EQ(sig.data.size(), 4u + 2 * length);

    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    mbedtls_ecp_group_load(&group, bits == 256 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP521R1);
    mbedtls_mpi_read_binary(&q.X, x.data(), x.size());
    mbedtls_mpi_read_binary(&q.Y, y.data(), y.size());
    // Z = 1 makes (X, Y) an affine point for the mbed TLS verification.
    mbedtls_mpi_lset(&q.Z, 1);
    mbedtls_mpi_read_binary(&r, sig.data.data() + 4, length);
    mbedtls_mpi_read_binary(&s, sig.data.data() + 4 + length, length);
    EXPECT_EQ(mbedtls_ecdsa_verify(&group, digest.data(), digest.size(), &q, &r, &s), 0) << bits;
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
  }
}

TEST_F(card_keys, ImportedRsaKeyArrivesWrappedUnderTheAgreedKey) {
  key_files(0x4100, 0x4200);
  rsa_parts key;
  ASSERT_TRUE(rsa_generate(1024, key));
  bytes pub_blob, field;
  put_u32(pub_blob, 1024);
  // The public blob follows the export layout (bit length, n right-aligned in 256 bytes, e in 4),
  // so rsa_public can read it back below.
  fit_right(key.n, 256, field);
  append(pub_blob, field);
  fit_right(key.e, 4, field);
  append(pub_blob, field);
  bytes import_pub = from_hex("4100 40001000 00 03");
  append(import_pub, pub_blob);
  // INS 0x82 imports the public half into 0x4100 without wrapping.
  ASSERT_EQ(h.cmd(0x80, 0x82, 0x01, 0x00, import_pub).sw, 0x9000);

  // The private record: bits, d (256), p, q, dp, dq, qinv (128 each; only d, p, q are used here), zero.
  bytes pri_blob;
  put_u32(pri_blob, 1024);
  for (const auto& [part, width] : {std::pair{&key.d, 256u}, std::pair{&key.p, 128u}, std::pair{&key.q, 128u}}) {
    fit_right(*part, width, field);
    append(pri_blob, field);
  }
  // 4 + 256 + 5 x 128 + 4 = 904, with dp, dq and qinv left as zeros.
  pri_blob.resize(904, 0);
  bytes import_pri = from_hex("4200 4100 40001000 00 03");
  // A 912-byte placeholder, the size of a wrapped 904-byte record since AES key wrap adds 8 bytes.
  append(import_pri, bytes(pri_blob.size() + 8, 0));
  EXPECT_EQ(h.cmd(0x80, 0x83, 0x00, 0x01, import_pri).sw, 0x6985);  // nothing agreed yet

  // The agreed key is the key-encryption key the host wraps the private record under.
  const bytes kek = h.agree_session_key(0x40002020);
  bytes wrapped = aes_key_wrap(kek, pri_blob);
  ASSERT_EQ(wrapped.size(), 912u);
  import_pri = from_hex("4200 4100 40001000 00 03");
  bytes tampered = import_pri;
  append(import_pri, wrapped);
  // One flipped bit in the tampered copy makes the key-wrap integrity check fail, which the card
  // answers with 0x6A80; the untouched copy then imports.
  wrapped[100] ^= 1;
  append(tampered, wrapped);
  EXPECT_EQ(h.cmd(0x80, 0x83, 0x00, 0x01, tampered).sw, 0x6A80);
  ASSERT_EQ(h.cmd(0x80, 0x83, 0x00, 0x01, import_pri).sw, 0x9000);

  const bytes message = text_bytes("raw message, hash id 0");
  // Hash id 0 signs the data as given, so the host verifies with no digest algorithm over the full
  // message length.
  const reply sig = sign(0x4200, 0, message);
  ASSERT_EQ(sig.sw, 0x9000);
  rsa_public pub(pub_blob);
  EXPECT_EQ(mbedtls_rsa_pkcs1_verify(&pub.ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
                                     static_cast<unsigned>(message.size()), message.data(), sig.data.data() + 4),
            0);
}

TEST_F(card_keys, ImportedEcKeyBringsItsPublicPoint) {
  key_files(0x4401, 0x4501);
  bytes d, x, y;
  ASSERT_TRUE(ec_generate(256, d, x, y));
  bytes blob;
  put_u32(blob, 256);
  bytes field;
  // The EC private blob is only the bit length and d right-aligned in 68 bytes; the card derives
  // the public point, whose x the export below must show.
  fit_right(d, 68, field);
  append(blob, field);
  const bytes kek = h.agree_session_key(0x40002020);
  bytes data = from_hex("4501 4401 40001010 00 03");
  append(data, aes_key_wrap(kek, blob));
  ASSERT_EQ(h.cmd(0x80, 0x83, 0x00, 0x01, data).sw, 0x9000);
  const reply exported = export_pub(0x4401);
  ASSERT_EQ(exported.sw, 0x9000);
  fit_right(x, 68, field);
  // Host x, right-aligned in the same 68-byte field, must match the exported x at offsets 10 to
  // 78.
  EXPECT_EQ(bytes(exported.data.begin() + 10, exported.data.begin() + 78), field);
}

TEST_F(card_keys, SessionKeysCipherInChunksLikeTheReference) {
  // Agreement with this id yields a 32-byte transport key, which wraps the 16-byte AES key
  // imported next.
  const bytes transport = h.agree_session_key(0x40002021);
  ASSERT_EQ(transport.size(), 32u);
  const bytes key = from_hex("000102030405060708090A0B0C0D0E0F");
  const bytes iv = from_hex("F0E0D0C0B0A090807060504030201000");
  // P2 names slot 2 for 0x13, for the key import with 0x61 and for setting the IV with 0x63.
  ASSERT_EQ(h.cmd(0x80, 0x13, 0x00, 0x02, from_hex("40002001")).sw, 0x9000);
  bytes import = from_hex("40002001");
  append(import, aes_key_wrap(transport, key));
  ASSERT_EQ(h.cmd(0x80, 0x61, 0x01, 0x02, import).sw, 0x9000);

  bytes plain(37);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(h.cmd(0x80, 0x63, 0x01, 0x02, iv).sw, 0x9000);
  // 20 bytes in give one 16-byte block out, and the other 4 wait for more data.
  bytes cipher = h.cmd(0x80, 0x64, 0x00, 0x00, bytes(plain.begin(), plain.begin() + 20), 0).data;
  EXPECT_EQ(cipher.size(), 16u);
  // The final call adds the last 17 bytes: 4 held + 17 = 21, padded to 32, so the total comes to
  // 16 + 32 = 48 bytes.
  const reply last = h.cmd(0x80, 0x65, 0x00, 0x00, bytes(plain.begin() + 20, plain.end()), 0);
  ASSERT_EQ(last.sw, 0x9000);
  append(cipher, last.data);

  bytes padded = plain;
  // PKCS#7 padding: 37 bytes need 11 more to reach 48, each of value 11.
  padded.insert(padded.end(), 11, 11);
  bytes expected(padded.size());
  bytes chain = iv;
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, key.data(), 128);
  mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, padded.size(), chain.data(), padded.data(), expected.data());
  mbedtls_aes_free(&aes);
  EXPECT_EQ(cipher, expected);

  // Stored keys survive in the store: save slot 2 as key 5, load it into slot 3 and decrypt.
  ASSERT_EQ(h.cmd(0x80, 0x18, 0x05, 0x02).sw, 0x9000);
  ASSERT_EQ(h.cmd(0x80, 0x19, 0x05, 0x03).sw, 0x9000);
  ASSERT_EQ(h.cmd(0x80, 0x63, 0x01, 0x03, iv).sw, 0x9000);
  bytes back = h.cmd(0x80, 0x66, 0x00, 0x00, cipher, 0).data;  // the last block is held back
  // Of 48 cipher bytes in, 32 come out here, and the final call returns the remaining 5 of the 37
  // plain bytes.
  EXPECT_EQ(back.size(), 32u);
  const reply rest = h.send(encode(0x80, 0x67, 0x00, 0x00, {}, 0));  // case 2: no data left
  ASSERT_EQ(rest.sw, 0x9000);
  append(back, rest.data);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(h.cmd(0x80, 0x64, 0x00, 0x00, bytes(16, 0), 0).sw, 0x6985);  // the operation has ended
  // Key 9 was never saved, so loading it finds no data (0x6A88).
  EXPECT_EQ(h.cmd(0x80, 0x19, 0x09, 0x03).sw, 0x6A88);
}

}  // namespace
}  // namespace vtsim::testing
