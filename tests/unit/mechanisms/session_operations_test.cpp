// The operation slots of a session: when an operation starts, stays and ends.
#include <gtest/gtest.h>

#include "tests/unit/mechanisms/mechanism_test_support.h"

#include "pkcs11/slots/pkcs11_session_operations.h"

namespace vt::test {
namespace {

using kind = pkcs11_session_operations::kind;

// No CKA_KEY_TYPE is set here; one test adds CKK_DES3 afterwards to get a type mismatch.
std::shared_ptr<pkcs11_object> usable_key(const bytes& value) {
  auto key = secret_key(value);
  for (CK_ATTRIBUTE_TYPE t : {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY}) key->set_flag(t, true);
  return key;
}

class session_operations : public ::testing::Test {
 protected:
  // Each parameter stays in params for the fixture's life. When params grows, the inner vectors
  // are moved and keep their storage, so earlier pParameter pointers stay valid.
  CK_RV init(kind what, CK_MECHANISM_TYPE type, std::shared_ptr<pkcs11_object> key = nullptr, bytes param = {}) {
    params.push_back(std::move(param));
    CK_MECHANISM m{type, params.back().empty() ? nullptr : params.back().data(),
                   static_cast<CK_ULONG>(params.back().size())};
    return ops.init(what, m, std::move(key), host);
  }

  fake_host host;
  pkcs11_session_operations ops;
  std::vector<bytes> params;
  std::shared_ptr<pkcs11_object> aes = usable_key(pattern(16));
};

// Encrypt and decrypt share one slot, sign and verify share another, and digest has its own; that
// gives three live contexts at the end.
TEST_F(session_operations, shared_slots_refuse_a_second_operation) {
  ASSERT_EQ(init(kind::encrypt, CKM_AES_ECB, aes), CKR_OK);
  EXPECT_EQ(init(kind::decrypt, CKM_AES_ECB, aes), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(init(kind::encrypt, CKM_AES_ECB, aes), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(init(kind::sign, CKM_SHA256_HMAC, aes), CKR_OK);
  EXPECT_EQ(init(kind::sign, CKM_SHA256_HMAC, aes), CKR_OPERATION_ACTIVE);
  EXPECT_EQ(init(kind::verify, CKM_SHA256_HMAC, aes), CKR_OPERATION_ACTIVE);
  // The digest slot is separate.
  EXPECT_EQ(init(kind::digest, CKM_SHA256), CKR_OK);
  EXPECT_EQ(ops.contexts(), 3u);
}

TEST_F(session_operations, failed_inits_leave_the_slot_empty) {
  struct row {
    const char* name;
    kind what;
    CK_MECHANISM_TYPE type;
    std::shared_ptr<pkcs11_object> key;
    bytes param;
    CK_RV rv;
  };
  auto des3 = usable_key(pattern(24));
  des3->set_ulong(CKA_KEY_TYPE, CKK_DES3);
  const std::vector<row> rows{
      {"iv of 15 bytes", kind::encrypt, CKM_AES_CBC, aes, pattern(15), CKR_MECHANISM_PARAM_INVALID},
      {"no iv", kind::decrypt, CKM_AES_CBC_PAD, aes, {}, CKR_MECHANISM_PARAM_INVALID},
      {"a mechanism the table has not", kind::sign, CKM_ECDSA_SHA224, aes, {}, CKR_MECHANISM_INVALID},
      {"a function the mechanism does not claim", kind::sign, CKM_AES_ECB, aes, {}, CKR_MECHANISM_INVALID},
      {"a key of another type", kind::encrypt, CKM_AES_ECB, des3, {}, CKR_KEY_TYPE_INCONSISTENT},
      {"init refuses the key", kind::decrypt, CKM_AES_ECB, usable_key(pattern(20)), {}, CKR_KEY_SIZE_RANGE},
  };
  // After each refused init no slot may be running and no context may be left; the CBC init after
  // the loop then shows the encrypt slot is still free.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(init(r.what, r.type, r.key, r.param), r.rv);
    EXPECT_FALSE(ops.running(r.what));
    EXPECT_EQ(ops.contexts(), 0u);
  }
  EXPECT_EQ(init(kind::encrypt, CKM_AES_CBC, aes, pattern(16)), CKR_OK);
}

// CBC_PAD of 20 bytes pads to two 16-byte blocks, so the size query answers 32.
TEST_F(session_operations, size_query_and_short_buffer_keep_the_operation) {
  ASSERT_EQ(init(kind::encrypt, CKM_AES_CBC_PAD, aes, pattern(16)), CKR_OK);
  const bytes data = pattern(20);
  CK_ULONG n = 0;
  ASSERT_EQ(ops.encrypt(data.data(), 20, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 32u);
  EXPECT_TRUE(ops.running(kind::encrypt));
  bytes out(32);
  n = 16;
  // BUFFER_TOO_SMALL keeps the operation running so the caller can retry; only the successful call
  // ends it and frees the context.
  ASSERT_EQ(ops.encrypt(data.data(), 20, out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(ops.running(kind::encrypt));
  n = 32;
  ASSERT_EQ(ops.encrypt(data.data(), 20, out.data(), &n), CKR_OK);
  EXPECT_FALSE(ops.running(kind::encrypt));
  EXPECT_EQ(ops.contexts(), 0u);
  EXPECT_EQ(ops.encrypt(data.data(), 20, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(session_operations, any_other_failure_of_a_final_step_ends_the_operation) {
  auto des3 = usable_key(pattern(24));
  ASSERT_EQ(init(kind::encrypt, CKM_DES3_ECB, des3), CKR_OK);
  const bytes data = pattern(17);
  bytes out(24);
  CK_ULONG n = 24;
  // 17 bytes is not a whole number of 8-byte DES3 blocks; this error ends the operation, so the
  // update that follows finds none.
  EXPECT_EQ(ops.encrypt(data.data(), 17, out.data(), &n), CKR_DATA_LEN_RANGE);
  EXPECT_FALSE(ops.running(kind::encrypt));
  EXPECT_EQ(ops.encrypt_update(data.data(), 8, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);

  // A failed verification ends it too.
  ASSERT_EQ(init(kind::verify, CKM_SHA256_HMAC, aes), CKR_OK);
  // A 31-byte signature is refused with CKR_SIGNATURE_INVALID, and the verify operation ends too.
  EXPECT_EQ(ops.verify(data.data(), 17, out.data(), 31), CKR_SIGNATURE_INVALID);
  EXPECT_FALSE(ops.running(kind::verify));
}

TEST_F(session_operations, failing_update_leaves_the_digest_running) {
  ASSERT_EQ(init(kind::digest, CKM_SHA256), CKR_OK);
  // A null pointer with a nonzero length is refused without ending the digest. The final step then
  // gives the digest of no input at all.
  EXPECT_EQ(ops.digest_update(nullptr, 4), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(ops.running(kind::digest));
  bytes out(32);
  CK_ULONG n = 32;
  ASSERT_EQ(ops.digest_final(out.data(), &n), CKR_OK);
  EXPECT_EQ(to_hex(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // empty message
}

// A call of the other kind in a shared slot fails without ending the operation that is running
// there.
TEST_F(session_operations, the_other_kind_of_a_shared_slot_finds_no_operation) {
  ASSERT_EQ(init(kind::decrypt, CKM_AES_ECB, aes), CKR_OK);
  const bytes data = pattern(16);
  bytes out(16);
  CK_ULONG n = 16;
  EXPECT_EQ(ops.encrypt(data.data(), 16, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(ops.encrypt_update(data.data(), 16, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_TRUE(ops.running(kind::decrypt));
  ASSERT_EQ(init(kind::sign, CKM_SHA256_HMAC, aes), CKR_OK);
  EXPECT_EQ(ops.verify_final(out.data(), 32), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_TRUE(ops.running(kind::sign));
}

// digest_key feeds the key's CKA_VALUE into the running digest. A 257-byte value and an object
// with no value are refused, and neither adds bytes nor ends the digest. The result is therefore
// the digest of "ab" followed by "c", that is, of "abc".
TEST_F(session_operations, digest_key_feeds_the_key_value) {
  auto c = secret_key(text("c"));
  EXPECT_EQ(ops.digest_key(*c), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(init(kind::digest, CKM_SHA256), CKR_OK);
  const bytes ab = text("ab");
  ASSERT_EQ(ops.digest_update(ab.data(), 2), CKR_OK);
  ASSERT_EQ(ops.digest_key(*c), CKR_OK);
  EXPECT_EQ(ops.digest_key(*secret_key(pattern(257))), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ops.digest_key(pkcs11_object()), CKR_ATTRIBUTE_TYPE_INVALID);
  bytes out(32);
  CK_ULONG n = 32;
  ASSERT_EQ(ops.digest_final(out.data(), &n), CKR_OK);
  EXPECT_EQ(to_hex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vt::test
