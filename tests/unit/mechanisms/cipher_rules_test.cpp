// Size rules, buffering and failure handling of the software ciphers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/crypto_reference.h"
#include "tests/unit/mechanisms/mechanism_test_support.h"

#include <mbedtls/aes.h>

namespace vt::test {
namespace {

// A 16-byte AES key, used wherever the key itself does not matter.
const bytes aes_key = hex("2b3f4c92420bce57e3989dce43c2c7c5");
// 24 bytes: three DES keys for three-key triple DES.
const bytes des3_key = hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
// CBC starts from the caller's IV of one block.
const bytes iv16 = pattern(16, 4);
// Eight bytes, the block size of DES and RC2.
const bytes iv8 = pattern(8, 4);

// Encrypts one 16-byte block with mbed TLS AES directly, as an independent check on the ECB
// context. The key length in bits comes from the byte count, so 16 bytes give 128.
bytes aes_ecb_reference(const bytes& key, const bytes& block) {
  mbedtls_aes_context c;
  mbedtls_aes_init(&c);
  mbedtls_aes_setkey_enc(&c, key.data(), static_cast<unsigned>(key.size() * 8));
  bytes out(16);
  mbedtls_aes_crypt_ecb(&c, MBEDTLS_AES_ENCRYPT, block.data(), out.data());
  mbedtls_aes_free(&c);
  return out;
}

TEST(cipher_sizes, cbc_pad_encryption_adds_a_whole_block_of_padding) {
  fake_host host;
  // Output is (len / 16 + 1) * 16, so 1 to 16 pad bytes are always added: 15 → 16 and 17 → 32,
  // while 0 → 16 and 16 → 32 each gain a whole block.
  for (auto [len, expected] : {std::pair{0u, 16u}, {16u, 32u}, {15u, 16u}, {17u, 32u}}) {
    op o(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
    ASSERT_EQ(o->encrypt_init(), CKR_OK);
    // true selects encryption in run_single.
    auto r = run_single(*o.ctx, true, pattern(len));
    ASSERT_EQ(r.rv, CKR_OK);
    EXPECT_EQ(r.out.size(), expected) << len;
  }
}

// A parameter of CK_RC2_CBC_PARAMS's shape: effective bits, then the IV.
bytes rc2_cbc_parameter() {
  // Laid out in memory like the caller's structure, padding between the fields included, so the
  // context reads the same bytes a caller would pass.
  struct {
    CK_ULONG ulEffectiveBits;
    CK_BYTE iv[8];
  } p{};
  p.ulEffectiveBits = 128;
  std::memcpy(p.iv, pattern(8).data(), sizeof p.iv);
  bytes b(sizeof p);
  std::memcpy(b.data(), &p, sizeof p);
  return b;
}

// Every cipher without padding: input that is no whole number of blocks is
// refused before any work, and whole blocks need exactly their own length.
TEST(cipher_sizes, single_part_output_is_exactly_the_input_without_padding) {
  fake_host host;
  struct row {
    CK_MECHANISM_TYPE type;
    bytes key;
    bytes parameter;
    std::size_t block;
  };
  // The block size of each row sets the test lengths. Modes with an IV get a one-block parameter,
  // and RC2 CBC gets the full parameter record.
  const std::array rows{
      row{CKM_AES_ECB, aes_key, {}, 16},           row{CKM_AES_CBC, aes_key, pattern(16), 16},
      row{CKM_DES_CBC, pattern(8), pattern(8), 8}, row{CKM_DES3_ECB, des3_key, {}, 8},
      row{CKM_DES3_CBC, des3_key, pattern(8), 8},  row{CKM_RC2_ECB, pattern(16), {}, 8},
      row{CKM_RC2_CBC, pattern(16), rc2_cbc_parameter(), 8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    for (bool encrypting : {true, false}) {
      // Two blocks and one byte, which is not a whole number of blocks in either direction.
      const bytes partial = pattern(2 * r.block + 1);
      op o(host, r.type, secret_key(r.key), r.parameter);
      ASSERT_EQ(encrypting ? o->encrypt_init() : o->decrypt_init(), CKR_OK);
      // Routes one call to encrypt or decrypt for the direction under test, so the same checks
      // cover both directions.
      auto call = [&](const bytes& in, CK_BYTE* out, CK_ULONG* n) {
        const auto len = static_cast<CK_ULONG>(in.size());
        return encrypting ? o->encrypt(in.data(), len, out, n) : o->decrypt(in.data(), len, out, n);
      };
      CK_ULONG n = 0;
      // The size query with a null output also gets the length error, so the length check comes
      // before any output handling.
      EXPECT_EQ(call(partial, nullptr, &n), CKR_DATA_LEN_RANGE);
      const bytes whole = pattern(2 * r.block);
      // The null-output query returns CKR_OK and the exact length. It leaves the operation open,
      // which the real call that follows relies on.
      ASSERT_EQ(call(whole, nullptr, &n), CKR_OK);
      EXPECT_EQ(n, 2 * r.block);
      // Eight spare 0xEE bytes past the expected length catch any overwrite.
      bytes out(2 * r.block + 8, 0xEE);
      ASSERT_EQ(call(whole, out.data(), &n), CKR_OK);
      EXPECT_EQ(n, 2 * r.block);
      EXPECT_EQ(out.back(), 0xEE);
    }
  }
}

// A padded plaintext's length is read before anything is written: the size
// query is exact, a buffer of that length is enough, a shorter one learns it
// and the operation stays as it was.
TEST(cipher_sizes, padded_decryption_needs_only_the_plaintext_length) {
  fake_host host;
  struct row {
    CK_MECHANISM_TYPE type;
    bytes key;
    bytes parameter;
  };
  // Each padded mechanism, with a key and an IV (or RC2 record) for its own block size.
  const std::array rows{row{CKM_AES_CBC_PAD, aes_key, pattern(16, 3)}, row{CKM_DES3_CBC_PAD, des3_key, pattern(8)},
                        row{CKM_RC2_CBC_PAD, pattern(16), rc2_cbc_parameter()}};
  for (const row& r : rows) {
    // In every mechanism, lengths 0 and 32 end in a whole block of padding, while 5 and 20 end in
    // a partial one.
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{20}, std::size_t{32}}) {
      SCOPED_TRACE(testing::Message() << r.type << " " << length);
      const bytes plain = pattern(length, 11);
      op enc(host, r.type, secret_key(r.key), r.parameter);
      ASSERT_EQ(enc->encrypt_init(), CKR_OK);
      const bytes cipher = run_single(*enc.ctx, true, plain).out;

      op dec(host, r.type, secret_key(r.key), r.parameter);
      ASSERT_EQ(dec->decrypt_init(), CKR_OK);
      const auto len = static_cast<CK_ULONG>(cipher.size());
      CK_ULONG n = 0;
      // The size query reports the exact plaintext length, not the ciphertext length, so decrypt
      // already inspects the padding when it is only asked for the size.
      ASSERT_EQ(dec->decrypt(cipher.data(), len, nullptr, &n), CKR_OK);
      EXPECT_EQ(n, length);
      // One byte more than the plaintext, filled with 0xEE to show that nothing lands past the
      // plaintext.
      bytes out(length + 1, 0xEE);
      if (length > 0) {
        // One byte short: the call fails with CKR_BUFFER_TOO_SMALL and sets n to the needed
        // length. The next call on the same op still succeeds, so the failure kept the state.
        // Length 0 is skipped here because length - 1 would wrap.
        n = static_cast<CK_ULONG>(length - 1);
        ASSERT_EQ(dec->decrypt(cipher.data(), len, out.data(), &n), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(n, length);
      }
      n = static_cast<CK_ULONG>(length);
      ASSERT_EQ(dec->decrypt(cipher.data(), len, out.data(), &n), CKR_OK);
      EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), plain);
      EXPECT_EQ(out.back(), 0xEE);

      // The final step of a multi-part decryption likewise.
      op parts(host, r.type, secret_key(r.key), r.parameter);
      ASSERT_EQ(parts->decrypt_init(), CKR_OK);
      // lead is as long as the whole ciphertext, so decrypt_update never runs short of room.
      bytes lead(len);
      n = len;
      ASSERT_EQ(parts->decrypt_update(cipher.data(), len, lead.data(), &n), CKR_OK);
      // Whatever update held back must come out of final. rest is the part of the plaintext still
      // owed.
      const std::size_t rest = length - n;
      CK_ULONG last = 0;
      // A size query on final: the null output reports rest and keeps the operation open for the
      // real final.
      ASSERT_EQ(parts->decrypt_final(nullptr, &last), CKR_OK);
      EXPECT_EQ(last, rest);
      bytes tail(rest + 1, 0xEE);
      ASSERT_EQ(parts->decrypt_final(tail.data(), &last), CKR_OK);
      EXPECT_EQ(last, rest);
      EXPECT_EQ(tail.back(), 0xEE);
    }
  }
  // Bad padding: a size query answers the whole input, the real call fails.
  op enc(host, CKM_AES_CBC, secret_key(aes_key), iv16);
  ASSERT_EQ(enc->encrypt_init(), CKR_OK);
  const bytes bad = run_single(*enc.ctx, true, bytes(16, 0x11)).out;
  op dec(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
  ASSERT_EQ(dec->decrypt_init(), CKR_OK);
  CK_ULONG n = 0;
  ASSERT_EQ(dec->decrypt(bad.data(), 16, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 16u);
  bytes out(16);
  EXPECT_EQ(dec->decrypt(bad.data(), 16, out.data(), &n), CKR_ENCRYPTED_DATA_INVALID);
}

TEST(cipher_sizes, short_output_gets_the_size_and_keeps_the_state) {
  fake_host host;
  const bytes plain = pattern(40);
  op o(host, CKM_AES_CBC_PAD, secret_key(aes_key), pattern(16, 2));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  bytes out(64);
  // 40 bytes pad to 48, so 47 is one byte short.
  CK_ULONG n = 47;
  ASSERT_EQ(o->encrypt(plain.data(), 40, out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 48u);
  // The same call repeated after the short one. Matching a fresh operation below shows that the
  // failed call consumed neither input nor chaining state.
  ASSERT_EQ(o->encrypt(plain.data(), 40, out.data(), &n), CKR_OK);
  out.resize(n);

  op ref(host, CKM_AES_CBC_PAD, secret_key(aes_key), pattern(16, 2));
  ASSERT_EQ(ref->encrypt_init(), CKR_OK);
  EXPECT_EQ(run_single(*ref.ctx, true, plain).out, out);
}

TEST(cipher_updates, partial_blocks_are_buffered) {
  fake_host host;
  // The key, IV and plaintext block match the first block of des_cbc_fips81 in the vectors test,
  // so the expected output is that vector's first ciphertext block.
  op o(host, CKM_DES_CBC, secret_key(hex("0123456789abcdef")), hex("1234567890abcdef"));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  const bytes plain = hex("4e6f772069732074");
  bytes out(16);
  CK_ULONG n = 16;
  // Five bytes are less than a block: nothing is written and n comes back 0, while the bytes are
  // kept inside the context.
  ASSERT_EQ(o->encrypt_update(plain.data(), 5, out.data(), &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  n = 16;
  // Three more bytes complete the 8-byte block, which is then encrypted and written.
  ASSERT_EQ(o->encrypt_update(plain.data() + 5, 3, out.data(), &n), CKR_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(to_hex(std::span(out).first(8)), "e5c7cdde872bf27c");
}

TEST(cipher_updates, padded_decryption_holds_back_the_last_block) {
  fake_host host;
  const bytes plain = pattern(20);
  op enc(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
  ASSERT_EQ(enc->encrypt_init(), CKR_OK);
  const bytes cipher = run_single(*enc.ctx, true, plain).out;
  // 20 bytes pad to two AES blocks.
  ASSERT_EQ(cipher.size(), 32u);

  op dec(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
  ASSERT_EQ(dec->decrypt_init(), CKR_OK);
  CK_ULONG n = 0;
  // A size query reports what the call writes, the hold-back left out, and
  // consumes nothing.
  ASSERT_EQ(dec->decrypt_update(cipher.data(), 32, nullptr, &n), CKR_OK);
  // 32 bytes go in and 16 come out. The second block is kept back for final, since it may carry
  // the padding.
  EXPECT_EQ(n, 16u);
  bytes out(32);
  n = 32;
  ASSERT_EQ(dec->decrypt_update(cipher.data(), 32, out.data(), &n), CKR_OK);
  EXPECT_EQ(n, 16u);
  CK_ULONG last = 16;
  // final decrypts the held block, strips its 12 pad bytes and writes the 4 plaintext bytes that
  // remain.
  ASSERT_EQ(dec->decrypt_final(out.data() + 16, &last), CKR_OK);
  EXPECT_EQ(last, 4u);
  out.resize(20);
  EXPECT_EQ(out, plain);
}

TEST(cipher_updates, update_never_writes_past_the_output_length) {
  fake_host host;
  op o(host, CKM_AES_ECB, secret_key(aes_key));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  const bytes plain = pattern(48);
  bytes out(48, 0xEE);
  // 40 bytes of input make two whole ECB blocks (32 bytes of output) and leave 8 buffered. 31 is
  // one byte short.
  CK_ULONG n = 31;
  ASSERT_EQ(o->encrypt_update(plain.data(), 40, out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 32u);
  // The too-small call wrote none of the 48 bytes.
  EXPECT_EQ(out, bytes(48, 0xEE));
  // Nothing was consumed: the same call with room gives the first two blocks.
  n = 32;
  ASSERT_EQ(o->encrypt_update(plain.data(), 40, out.data(), &n), CKR_OK);
  EXPECT_EQ(n, 32u);
  // The first block is checked against mbed TLS, tying the context's output to an independent AES.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 16), aes_ecb_reference(aes_key, bytes(plain.begin(), plain.begin() + 16)));
}

TEST(cipher_updates, in_place_encryption_with_buffered_bytes) {
  fake_host host;
  const bytes plain = pattern(53);
  op ref(host, CKM_AES_CBC, secret_key(aes_key), pattern(16, 9));
  ASSERT_EQ(ref->encrypt_init(), CKR_OK);
  // The reference ciphertext of the first 48 bytes, which is exactly what the updates below feed.
  bytes head(plain.begin(), plain.begin() + 48);
  const bytes expected = run_single(*ref.ctx, true, head).out;

  op o(host, CKM_AES_CBC, secret_key(aes_key), pattern(16, 9));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  bytes buf = plain;
  CK_ULONG n = 16;
  // Input and output share the buffer. Five bytes go into the context's buffer and nothing is
  // written.
  ASSERT_EQ(o->encrypt_update(buf.data(), 5, buf.data(), &n), CKR_OK);  // 5 buffered
  ASSERT_EQ(n, 0u);
  n = 48;
  // 48 bytes of output start where 43 bytes of input are read, shifted by the 5 bytes buffered
  // before. The result must still equal the reference.
  ASSERT_EQ(o->encrypt_update(buf.data() + 5, 43, buf.data() + 5, &n), CKR_OK);
  ASSERT_EQ(n, 48u);
  EXPECT_EQ(bytes(buf.begin() + 5, buf.begin() + 53), expected);
}

// The context refuses what the session's start check refuses, for the
// paths that do not pass it (wrapping, unwrapping): no zero IV is made up.
TEST(cipher_iv, cbc_without_an_iv_of_one_block_is_refused_by_the_context_too) {
  fake_host host;
  struct row {
    const char* name;
    CK_MECHANISM_TYPE type;
    bytes key, parameter;
    bool null_parameter;
  };
  // In each row the CBC IV is not exactly one block: it is missing, a null pointer with a nonzero
  // length, one byte short or long, two blocks for DES, or a missing RC2 parameter record.
  const std::array rows{
      row{"AES, none", CKM_AES_CBC, aes_key, {}, false},
      row{"AES, null with a length", CKM_AES_CBC_PAD, aes_key, pattern(16), true},
      row{"AES, 15 bytes", CKM_AES_CBC, aes_key, pattern(15), false},
      row{"AES, 17 bytes", CKM_AES_CBC_PAD, aes_key, pattern(17), false},
      row{"triple DES, none", CKM_DES3_CBC_PAD, des3_key, {}, false},
      row{"DES, 16 bytes", CKM_DES_CBC, pattern(8), pattern(16), false},
      row{"RC2, no parameter record", CKM_RC2_CBC, pattern(16), {}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The last argument makes op pass a null parameter pointer; the row name marks the case where
    // the length is kept.
    op o(host, r.type, secret_key(r.key), r.parameter, r.null_parameter);
    // The context itself is created; the refusal comes only at init, in both directions.
    ASSERT_NE(o.ctx, nullptr);
    EXPECT_EQ(o->encrypt_init(), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(o->decrypt_init(), CKR_MECHANISM_PARAM_INVALID);
  }
}

TEST(cipher_final, ecb_final_after_whole_blocks_writes_nothing) {
  fake_host host;
  op o(host, CKM_DES3_ECB, secret_key(des3_key));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  const bytes plain = pattern(16);
  bytes out(16);
  CK_ULONG n = 16;
  ASSERT_EQ(o->encrypt_update(plain.data(), 16, out.data(), &n), CKR_OK);
  n = 16;
  ASSERT_EQ(o->encrypt_final(out.data(), &n), CKR_OK);
  // 16 bytes are two whole DES3 blocks, all written by update, so final has nothing left and
  // writes 0 bytes.
  EXPECT_EQ(n, 0u);
  // Once final has run, the operation counts as finished and a further update is refused as not
  // initialized.
  EXPECT_TRUE(o->finished());
  n = 16;
  EXPECT_EQ(o->encrypt_update(plain.data(), 8, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
}

TEST(cipher_final, partial_block_without_padding_is_a_length_error) {
  fake_host host;
  for (bool encrypting : {true, false}) {
    op o(host, CKM_AES_CBC, secret_key(aes_key), iv16);
    ASSERT_EQ(encrypting ? o->encrypt_init() : o->decrypt_init(), CKR_OK);
    // 20 bytes leave 4 bytes of an incomplete block. Without padding, the multi-part path reports
    // CKR_DATA_LEN_RANGE in both directions.
    auto r = run_parts(*o.ctx, encrypting, pattern(20), 20);
    EXPECT_EQ(r.rv, CKR_DATA_LEN_RANGE) << encrypting;
  }
}

// Padding that does not check is an error, and no plaintext comes out.
TEST(cipher_final, bad_padding_is_reported) {
  fake_host host;
  struct row {
    const char* name;
    bytes last_plain_block;  // what the final ciphertext block decrypts to
  };
  // Each block breaks a single padding rule.
  const std::array rows{
      row{"pad byte above the block", hex("000102030405060708090a0b0c0d0e11")},
      row{"pad byte zero", hex("000102030405060708090a0b0c0d0e00")},
      row{"pad bytes differ", hex("00010203040506070809030303030203")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Encrypt the chosen block without padding, then decrypt it with padding.
    op enc(host, CKM_AES_CBC, secret_key(aes_key), iv16);
    ASSERT_EQ(enc->encrypt_init(), CKR_OK);
    const bytes cipher = run_single(*enc.ctx, true, r.last_plain_block).out;
    op dec(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
    ASSERT_EQ(dec->decrypt_init(), CKR_OK);
    bytes out(16, 0xEE);
    CK_ULONG n = 16;
    EXPECT_EQ(dec->decrypt(cipher.data(), 16, out.data(), &n), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(out, bytes(16, 0xEE));
  }
  // A full block of padding is good and leaves nothing.
  op enc(host, CKM_AES_CBC, secret_key(aes_key), iv16);
  ASSERT_EQ(enc->encrypt_init(), CKR_OK);
  const bytes cipher = run_single(*enc.ctx, true, bytes(16, 16)).out;
  op dec(host, CKM_AES_CBC_PAD, secret_key(aes_key), iv16);
  ASSERT_EQ(dec->decrypt_init(), CKR_OK);
  auto p = run_single(*dec.ctx, false, cipher);
  EXPECT_EQ(p.rv, CKR_OK);
  EXPECT_TRUE(p.out.empty());
  // Empty padded ciphertext has no padding block at all.
  op empty(host, CKM_DES3_CBC_PAD, secret_key(des3_key), iv8);
  ASSERT_EQ(empty->decrypt_init(), CKR_OK);
  EXPECT_EQ(run_parts(*empty.ctx, false, {}, 8).rv, CKR_ENCRYPTED_DATA_LEN_RANGE);
}

TEST(cipher_keys, key_checks_at_init) {
  fake_host host;
  struct row {
    CK_MECHANISM_TYPE type;
    bytes key;
    CK_RV rv;
  };
  // 20 bytes is no AES key size, but 24 is. RC4 and RC2 reject an empty key, DES rejects 16 bytes,
  // and triple DES rejects 32.
  const std::array rows{
      row{CKM_AES_ECB, pattern(20), CKR_KEY_SIZE_RANGE},
      row{CKM_AES_ECB, pattern(24), CKR_OK},
      row{CKM_RC4, bytes{}, CKR_KEY_SIZE_RANGE},
      row{CKM_RC2_ECB, bytes{}, CKR_KEY_SIZE_RANGE},
      row{CKM_DES_ECB, pattern(257), CKR_BUFFER_TOO_SMALL},  // over the 256-byte read buffer
      row{CKM_DES_ECB, pattern(16), CKR_KEY_SIZE_RANGE},
      row{CKM_DES3_ECB, pattern(32), CKR_KEY_SIZE_RANGE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    op o(host, r.type, secret_key(r.key));
    EXPECT_EQ(o->encrypt_init(), r.rv);
  }
  // A key object with no value attribute at all.
  auto no_value = std::make_shared<pkcs11_object>();
  op o(host, CKM_AES_ECB, no_value);
  EXPECT_EQ(o->encrypt_init(), CKR_ATTRIBUTE_TYPE_INVALID);
}

// Keying option 2: K3 = K1. The crypto reference's two-key triple DES is the
// other side.
TEST(cipher_keys, sixteen_byte_des3_key_uses_k1_as_its_third_key) {
  fake_host host;
  const bytes k1k2 = hex("0123456789ABCDEF23456789ABCDEF01");
  const bytes block = pattern(16);
  op o(host, CKM_DES3_ECB, secret_key(k1k2));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  const bytes got = run_single(*o.ctx, true, block).out;

  // The same two keys followed by K1 again, written out as three keys, must give the same
  // ciphertext.
  op three(host, CKM_DES3_ECB, secret_key(concat(k1k2, bytes(k1k2.begin(), k1k2.begin() + 8))));
  ASSERT_EQ(three->encrypt_init(), CKR_OK);
  EXPECT_EQ(run_single(*three.ctx, true, block).out, got);

  bytes expected = ossl::cipher_encrypt("DES-EDE-ECB", k1k2, {}, block);
  // 16 bytes of plaintext come back from the reference as 24 bytes: the data plus one 8-byte
  // padding block.
  ASSERT_EQ(expected.size(), block.size() + 8);
  expected.resize(block.size());  // the reference pads
  EXPECT_EQ(got, expected);

  // Neither two nor three keys: refused.
  for (std::size_t length : {std::size_t{8}, std::size_t{20}, std::size_t{32}}) {
    op odd(host, CKM_DES3_CBC, secret_key(pattern(length)));
    EXPECT_EQ(odd->encrypt_init(), CKR_KEY_SIZE_RANGE) << length;
  }
}

TEST(cipher_rc2, effective_bits_above_1024_mean_1024) {
  fake_host host;
  // Builds an ECB parameter that holds only the effective-bit count, then encrypts one 8-byte
  // block under a fixed 16-byte key.
  auto run = [&](CK_ULONG bits) {
    bytes p(sizeof bits);
    std::memcpy(p.data(), &bits, sizeof bits);
    op o(host, CKM_RC2_ECB, secret_key(pattern(16)), p);
    EXPECT_EQ(o->encrypt_init(), CKR_OK);
    return run_single(*o.ctx, true, pattern(8)).out;
  };
  // 2000 bits gives the same result as 1024, and so does 0. A different result at 64 bits shows
  // that the bit count takes effect.
  EXPECT_EQ(run(2000), run(1024));
  EXPECT_EQ(run(0), run(1024));
  EXPECT_NE(run(64), run(1024));
}

TEST(cipher_rc2, parameter_records_of_the_wrong_length_are_refused) {
  fake_host host;
  // RC2 CBC is given only an 8-byte IV instead of the full record with the effective bits, and is
  // refused.
  op cbc(host, CKM_RC2_CBC, secret_key(pattern(16)), pattern(8));
  EXPECT_EQ(cbc->encrypt_init(), CKR_MECHANISM_PARAM_INVALID);
  // A 2-byte ECB parameter is shorter than a CK_ULONG.
  op ecb(host, CKM_RC2_ECB, secret_key(pattern(16)), pattern(2));
  EXPECT_EQ(ecb->encrypt_init(), CKR_MECHANISM_PARAM_INVALID);
}

TEST(cipher_rc4, stream_size_rules) {
  fake_host host;
  op o(host, CKM_RC4, secret_key(text("Key")));
  ASSERT_EQ(o->encrypt_init(), CKR_OK);
  const bytes plain = text("Plaintext");
  CK_ULONG n = 0;
  // The stream cipher outputs exactly its input length, 9 bytes here, and buffers nothing.
  ASSERT_EQ(o->encrypt_update(plain.data(), 9, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 9u);
  bytes out(9);
  n = 8;
  ASSERT_EQ(o->encrypt_update(plain.data(), 9, out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 9u);
  n = 9;
  ASSERT_EQ(o->encrypt_update(plain.data(), 9, out.data(), &n), CKR_OK);
  EXPECT_EQ(to_hex(out), "bbf316e8d940af0ad3");  // the short call consumed no key stream
  n = 5;
  ASSERT_EQ(o->encrypt_final(nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  // A size query on final does not finish the operation; the call with a buffer does.
  EXPECT_FALSE(o->finished());
  ASSERT_EQ(o->encrypt_final(out.data(), &n), CKR_OK);
  EXPECT_TRUE(o->finished());
}

}  // namespace
}  // namespace vt::test
