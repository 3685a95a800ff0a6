// Digests, ciphers and MACs through the module: the session rules, the
// FIPS refusals and the combined updates.
#include "tests/api/mechanisms/mechanism_fixture.h"

#include <mbedtls/md.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vt::test {
namespace {

// Three-byte message used by the digest and FIPS tests; the calls below pass its length as the
// literal 3.
const bytes abc = text_bytes("abc");

// Computes the HMAC locally with mbed TLS, apart from the module, so the module's Sign output has
// an independent value to match. The output is sized from the digest type: 32 bytes for SHA-256
// and 48 for SHA-384. The return code of mbedtls_md_hmac is not checked, so a failure shows up
// only as a mismatch in the caller.
bytes hmac_of(mbedtls_md_type_t type, const bytes& key, const bytes& data) {
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
  bytes out(mbedtls_md_get_size(info));
  mbedtls_md_hmac(info, key.data(), key.size(), data.data(), data.size(), out.data());
  return out;
}

// Compares one-shot digests with fixed hex values, then steps through the multi-part SHA-224
// protocol: the operation-slot rule, the size query and the end of the operation.
TEST_F(MechanismTest, DigestsAndTheirSizeRules) {
  open_session();
  EXPECT_EQ(to_hex(digest(CKM_SHA256, abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(digest(CKM_SHA512_256, abc)), "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");

  CK_MECHANISM sha224{CKM_SHA224, nullptr, 0};
  ASSERT_EQ(f->C_DigestInit(h, &sha224), CKR_OK);
  // A second init while a digest is running is refused, and the running digest stays usable: the
  // update and final that follow still succeed.
  EXPECT_EQ(f->C_DigestInit(h, &sha224), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(f->C_DigestUpdate(h, const_cast<CK_BYTE*>(abc.data()), 3), CKR_OK);
  bytes out(28);
  // One byte short of the 28-byte SHA-224 output. The call must fail with CKR_BUFFER_TOO_SMALL,
  // write the needed 28 into n, and keep the operation alive for the retry.
  CK_ULONG n = 27;
  ASSERT_EQ(f->C_DigestFinal(h, out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 28u);
  // A null output buffer only asks for the size. The operation is not ended, so the next call with
  // a real buffer completes it.
  ASSERT_EQ(f->C_DigestFinal(h, nullptr, &n), CKR_OK);
  ASSERT_EQ(f->C_DigestFinal(h, out.data(), &n), CKR_OK);
  EXPECT_EQ(to_hex(out), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  // A successful final ends the operation, so a further final finds nothing initialised. A null
  // mechanism is refused as a bad argument.
  EXPECT_EQ(f->C_DigestFinal(h, out.data(), &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f->C_DigestInit(h, nullptr), CKR_ARGUMENTS_BAD);
}

// C_DigestKey must hash the key's raw value as though it had been passed to C_DigestUpdate. The
// expected input is "ab" followed by the 16 key bytes, and the result is compared with a one-shot
// digest of those 18 bytes.
TEST_F(KeyValueTest, DigestKeyFeedsTheKeyValue) {
  open_session();
  const CK_OBJECT_HANDLE key = session_key(CKM_AES_KEY_GEN, 16);
  bytes expected = text_bytes("ab");
  const bytes value = value_of(key);
  ASSERT_EQ(value.size(), 16u);
  expected.insert(expected.end(), value.begin(), value.end());

  CK_MECHANISM mech{CKM_SHA256, nullptr, 0};
  // With no active digest, C_DigestKey is refused rather than starting one.
  EXPECT_EQ(f->C_DigestKey(h, key), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(f->C_DigestInit(h, &mech), CKR_OK);
  // Only the first two bytes, "ab", go in here. The key value follows through C_DigestKey, so the
  // final hash covers both parts in that order.
  ASSERT_EQ(f->C_DigestUpdate(h, expected.data(), 2), CKR_OK);
  ASSERT_EQ(f->C_DigestKey(h, key), CKR_OK);
  // A handle that names no object is refused without ending the digest, since the final below
  // still matches the expected hash of "ab" plus the key.
  EXPECT_EQ(f->C_DigestKey(h, key + 1000), CKR_OBJECT_HANDLE_INVALID);
  bytes out(32);
  CK_ULONG n = 32;
  ASSERT_EQ(f->C_DigestFinal(h, out.data(), &n), CKR_OK);
  EXPECT_EQ(out, digest(CKM_SHA256, expected));
}

// FIPS mode (item 0x0104) is read once per card connection, again after a
// format; a mode that cannot be read refuses the non-approved mechanisms as
// FIPS mode on does.
TEST_F(MechanismTest, FipsModeRefusesTheNonApprovedMechanisms) {
  open_session();
  CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  // Runs a whole SHA-1 digest and returns the first failing code, so a refusal at init appears as
  // CKR_MECHANISM_INVALID.
  auto sha1_digest = [&] {
    CK_RV rv = f->C_DigestInit(h, &sha1);
    if (rv != CKR_OK) return rv;
    CK_ULONG n = 20;
    bytes out(20);
    return f->C_Digest(h, const_cast<CK_BYTE*>(abc.data()), 3, out.data(), &n);
  };
  // Makes the card answer GET_DATA with a forced error status, so the mode cannot be read. The
  // first SHA-1 digest must then be refused, as in FIPS mode.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A88, .ins = ins::GET_DATA});
  EXPECT_EQ(sha1_digest(), CKR_MECHANISM_INVALID);

  // After the failed read, three digests share one GET_DATA exchange: an unreadable mode is not
  // kept, the next use reads it again, and the value read is then reused.
  token->clear_counters();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sha1_digest(), CKR_OK);  // a blank token is not in FIPS mode
  EXPECT_EQ(token->exchanges(ins::GET_DATA), 1u);

  M_FORMAT_INFO record = format_record();
  record.fipsMode = 1;
  // Formatting with fipsMode set makes the module read the mode anew, so SHA-1 is refused straight
  // after.
  ASSERT_EQ(m->M_FormatToken(h, &record), CKR_OK);
  EXPECT_EQ(sha1_digest(), CKR_MECHANISM_INVALID);
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE des3_type = CKK_DES3;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // A 24-byte DES3 session key created from raw bytes. In FIPS mode its CBC encryption init is
  // refused, while SHA-256 still starts.
  bytes value(24, 0x5B);
  std::vector<CK_ATTRIBUTE> des3_tmpl{{CKA_CLASS, &secret, sizeof secret},
                                      {CKA_KEY_TYPE, &des3_type, sizeof des3_type},
                                      {CKA_PRIVATE, &no, 1},
                                      {CKA_ENCRYPT, &yes, 1},
                                      {CKA_VALUE, value.data(), 24}};
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(f->C_CreateObject(h, des3_tmpl.data(), static_cast<CK_ULONG>(des3_tmpl.size()), &key), CKR_OK);
  bytes iv(8, 1);
  CK_MECHANISM des3_cbc{CKM_DES3_CBC, iv.data(), 8};
  EXPECT_EQ(f->C_EncryptInit(h, &des3_cbc, key), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_DigestInit(h, &sha256), CKR_OK);
}

TEST_F(MechanismTest, CipherRoundTripAndSessionRules) {
  open_session();
  const CK_OBJECT_HANDLE key = session_key(CKM_AES_KEY_GEN, 32);
  bytes iv(16, 7);
  CK_MECHANISM cbc_pad{CKM_AES_CBC_PAD, iv.data(), 16};
  const bytes plain = text_bytes(std::string(100, 'x'));

  // While an encryption is running, the session refuses to start a decryption on the same key.
  ASSERT_EQ(f->C_EncryptInit(h, &cbc_pad, key), CKR_OK);
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  EXPECT_EQ(f->C_DecryptInit(h, &ecb, key), CKR_OPERATION_ACTIVE);
  CK_ULONG n = 0;
  // Size query only. With PKCS padding to 16-byte blocks, 100 bytes round up to 7 blocks, which is
  // 112.
  ASSERT_EQ(f->C_Encrypt(h, const_cast<CK_BYTE*>(plain.data()), 100, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 112u);
  bytes cipher(n);
  // A length of 100 is below the needed 112, so the call fails and rewrites n to 112. The same
  // call then succeeds with that n, because the too-small answer did not end the operation.
  n = 100;
  ASSERT_EQ(f->C_Encrypt(h, const_cast<CK_BYTE*>(plain.data()), 100, cipher.data(), &n), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(f->C_Encrypt(h, const_cast<CK_BYTE*>(plain.data()), 100, cipher.data(), &n), CKR_OK);
  // The single-part C_Encrypt ended the operation, so there is nothing left to finalise.
  EXPECT_EQ(f->C_EncryptFinal(h, cipher.data(), &n), CKR_OPERATION_NOT_INITIALIZED);

  bytes back;
  ASSERT_EQ(crypt(false, cbc_pad, key, cipher, back), CKR_OK);
  EXPECT_EQ(back, plain);

  // The CBC IV must be exactly 16 bytes. A 15-byte IV is refused, and so is a missing IV.
  CK_MECHANISM short_iv{CKM_AES_CBC, iv.data(), 15};
  EXPECT_EQ(f->C_EncryptInit(h, &short_iv, key), CKR_MECHANISM_PARAM_INVALID);
  CK_MECHANISM no_iv{CKM_AES_CBC, nullptr, 0};
  EXPECT_EQ(f->C_EncryptInit(h, &no_iv, key), CKR_MECHANISM_PARAM_INVALID) << "no zero IV is made up";
  // An operation kind the class does no work for is refused; the slot stays free.
  EXPECT_EQ(f->C_SignInit(h, &ecb, key), CKR_MECHANISM_INVALID);
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  // The refused SignInit left no operation behind, so an HMAC sign init on the same session
  // succeeds. The AES key is accepted as an HMAC key.
  EXPECT_EQ(f->C_SignInit(h, &hmac, key), CKR_OK);
}

TEST_F(KeyValueTest, HmacSignAndVerify) {
  open_session();
  const CK_OBJECT_HANDLE key = session_key(CKM_AES_KEY_GEN, 32);
  // The message is 28 bytes long; the calls below pass that length as the literal 28.
  const bytes data = text_bytes("what do ya want for nothing?");
  const bytes expected = hmac_of(MBEDTLS_MD_SHA256, value_of(key), data);

  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &hmac, key), CKR_OK);
  CK_ULONG n = 0;
  // Size query: the SHA-256 HMAC needs 32 bytes, so mac is sized to match the locally computed
  // value. The retry with n at 16 then fails as too small and sets n back to 32.
  ASSERT_EQ(f->C_Sign(h, const_cast<CK_BYTE*>(data.data()), 28, nullptr, &n), CKR_OK);
  bytes mac(n);
  n = 16;
  ASSERT_EQ(f->C_Sign(h, const_cast<CK_BYTE*>(data.data()), 28, mac.data(), &n), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(f->C_Sign(h, const_cast<CK_BYTE*>(data.data()), 28, mac.data(), &n), CKR_OK);
  EXPECT_EQ(mac, expected);

  ASSERT_EQ(f->C_VerifyInit(h, &hmac, key), CKR_OK);
  // A 31-byte MAC fails with CKR_SIGNATURE_INVALID, and that failure ends the verification. The
  // following VerifyUpdate therefore finds nothing, and a fresh VerifyInit is needed before the
  // correct 32-byte check.
  EXPECT_EQ(f->C_Verify(h, const_cast<CK_BYTE*>(data.data()), 28, mac.data(), 31), CKR_SIGNATURE_INVALID);
  EXPECT_EQ(f->C_VerifyUpdate(h, mac.data(), 1), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(f->C_VerifyInit(h, &hmac, key), CKR_OK);
  EXPECT_EQ(f->C_Verify(h, const_cast<CK_BYTE*>(data.data()), 28, mac.data(), 32), CKR_OK);

  // The same key under SHA-384 HMAC gives 48 bytes, and the module's output must match the local
  // value.
  CK_MECHANISM sha384_hmac{CKM_SHA384_HMAC, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &sha384_hmac, key), CKR_OK);
  bytes mac384(48);
  n = 48;
  ASSERT_EQ(f->C_Sign(h, const_cast<CK_BYTE*>(data.data()), 28, mac384.data(), &n), CKR_OK);
  EXPECT_EQ(mac384, hmac_of(MBEDTLS_MD_SHA384, value_of(key), data));
}

// A combined update called only to ask for the output size must not feed the second operation.
// Only the call that writes output may feed it, so the second operation sees the data once.
TEST_F(KeyValueTest, CombinedUpdatesFeedTheSecondOperationOnlyWithOutput) {
  open_session();
  const CK_OBJECT_HANDLE key = session_key(CKM_AES_KEY_GEN, 16);
  const bytes plain = text_bytes(std::string(32, 'p'));
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};

  ASSERT_EQ(f->C_EncryptInit(h, &ecb, key), CKR_OK);
  ASSERT_EQ(f->C_DigestInit(h, &sha256), CKR_OK);
  CK_ULONG n = 0;
  // Size query. ECB over two whole blocks gives as many bytes as it takes, so n is 32.
  ASSERT_EQ(f->C_DigestEncryptUpdate(h, const_cast<CK_BYTE*>(plain.data()), 32, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 32u);
  bytes cipher(32);
  ASSERT_EQ(f->C_DigestEncryptUpdate(h, const_cast<CK_BYTE*>(plain.data()), 32, cipher.data(), &n), CKR_OK);
  bytes d(32);
  CK_ULONG dn = 32;
  ASSERT_EQ(f->C_DigestFinal(h, d.data(), &dn), CKR_OK);
  EXPECT_EQ(d, digest(CKM_SHA256, plain));  // fed once, by the call with output
  // The encryption is finished on its own, apart from the digest: first a size query with a null
  // buffer, then the real call aimed just past the 32 bytes already written.
  ASSERT_EQ(f->C_EncryptFinal(h, nullptr, &n), CKR_OK);
  ASSERT_EQ(f->C_EncryptFinal(h, cipher.data() + 32, &n), CKR_OK);

  // Decrypting and verifying: the verification gets the plaintext.
  const bytes mac = hmac_of(MBEDTLS_MD_SHA256, value_of(key), plain);
  // The local HMAC over the plaintext is the MAC that VerifyFinal must accept.
  ASSERT_EQ(f->C_DecryptInit(h, &ecb, key), CKR_OK);
  ASSERT_EQ(f->C_VerifyInit(h, &hmac, key), CKR_OK);
  bytes back(32);
  n = 0;
  // The same size-query rule applies: this call must not feed the verification.
  ASSERT_EQ(f->C_DecryptVerifyUpdate(h, cipher.data(), 32, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 32u);
  ASSERT_EQ(f->C_DecryptVerifyUpdate(h, cipher.data(), 32, back.data(), &n), CKR_OK);
  EXPECT_EQ(back, plain);
  // Succeeds only if the verification received the 32 plaintext bytes exactly once, from the call
  // that wrote output.
  EXPECT_EQ(f->C_VerifyFinal(h, const_cast<CK_BYTE*>(mac.data()), 32), CKR_OK);
}

// An application mutex that is not recursive, as PKCS#11 allows: a second
// lock by the thread that holds it is counted and refused instead of
// deadlocking, and its unlock is matched without releasing the first hold.
namespace plain_mutex {
// owner lets lock spot a second lock by the thread that already holds the mutex. refused counts
// those refused locks, so that their matching unlocks can be absorbed.
struct state {
  std::mutex m;
  // A default-constructed id means no thread holds the mutex. The field is atomic because lock
  // reads it before taking m, while another thread may be writing it.
  std::atomic<std::thread::id> owner{};
  int refused = 0;  // nested locks refused to the owner, not yet unlocked
};
// Counters shared by every mutex the library creates. relocks counts refused nested locks, which
// the test expects to stay at 0; locks counts successful acquisitions.
std::atomic<int> relocks{0};
std::atomic<int> locks{0};

// Allocates the state and hands it to the library, which later frees it through destroy.
CK_RV create(CK_VOID_PTR_PTR out) {
  *out = new state;
  return CKR_OK;
}
CK_RV destroy(CK_VOID_PTR p) {
  delete static_cast<state*>(p);
  return CKR_OK;
}
// The same-thread check must come before m.lock(): locking a std::mutex a second time from the
// thread that holds it is undefined behaviour, not a clean failure.
CK_RV lock(CK_VOID_PTR p) {
  auto* mx = static_cast<state*>(p);
  if (mx->owner.load() == std::this_thread::get_id()) {
    ++relocks;
    ++mx->refused;
    return CKR_MUTEX_BAD;
  }
  mx->m.lock();
  mx->owner = std::this_thread::get_id();
  ++locks;
  return CKR_OK;
}
// Example: lock succeeds, a nested lock is refused (refused becomes 1), the first unlock only
// lowers refused to 0 and keeps the hold, and the second unlock releases the mutex.
CK_RV unlock(CK_VOID_PTR p) {
  auto* mx = static_cast<state*>(p);
  if (mx->owner.load() != std::this_thread::get_id()) return CKR_MUTEX_NOT_LOCKED;
  if (mx->refused > 0) {
    --mx->refused;
    return CKR_OK;
  }
  // owner is cleared before m is released. Clearing it afterwards could wipe the id that the next
  // thread to acquire has just stored.
  mx->owner = std::thread::id{};
  mx->m.unlock();
  return CKR_OK;
}
}  // namespace plain_mutex

// The fixture's library is finalised and started again with these callbacks. The slot is looked up
// anew, and the counters are reset after the session opens, so only the calls below are counted.
TEST_F(KeyValueTest, CombinedUpdatesLockANonRecursiveApplicationMutexOnce) {
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  // The fields in CK_C_INITIALIZE_ARGS order: CreateMutex, DestroyMutex, LockMutex and
  // UnlockMutex, then the flags, with CKF_OS_LOCKING_OK also set, and pReserved.
  CK_C_INITIALIZE_ARGS args{plain_mutex::create, plain_mutex::destroy, plain_mutex::lock, plain_mutex::unlock,
                            CKF_OS_LOCKING_OK, nullptr};
  ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
  slot = only_slot();
  open_session();
  plain_mutex::relocks = 0;
  plain_mutex::locks = 0;

  const CK_OBJECT_HANDLE key = session_key(CKM_AES_KEY_GEN, 16);
  const bytes plain = text_bytes(std::string(32, 'q'));
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  auto* in = const_cast<CK_BYTE*>(plain.data());
  bytes cipher(32), back(32);
  CK_ULONG n = 32;

  // Each combined update once; the operations they feed then finish with
  // what both halves gave them.
  ASSERT_EQ(f->C_EncryptInit(h, &ecb, key), CKR_OK);
  ASSERT_EQ(f->C_DigestInit(h, &sha256), CKR_OK);
  // The digest is fed the plaintext here and stays open after EncryptFinal, until
  // DecryptDigestUpdate feeds it a second time.
  EXPECT_EQ(f->C_DigestEncryptUpdate(h, in, 32, cipher.data(), &n), CKR_OK);
  ASSERT_EQ(f->C_EncryptFinal(h, cipher.data(), &n), CKR_OK);
  // Ending the encryption freed its slot, so a new encryption can start while the digest is still
  // running. SignEncryptUpdate then feeds the HMAC the plaintext.
  ASSERT_EQ(f->C_EncryptInit(h, &ecb, key), CKR_OK);
  ASSERT_EQ(f->C_SignInit(h, &hmac, key), CKR_OK);
  n = 32;
  EXPECT_EQ(f->C_SignEncryptUpdate(h, in, 32, cipher.data(), &n), CKR_OK);
  ASSERT_EQ(f->C_EncryptFinal(h, cipher.data(), &n), CKR_OK);

  ASSERT_EQ(f->C_DecryptInit(h, &ecb, key), CKR_OK);
  n = 32;
  // The ciphertext is the one from SignEncryptUpdate. It decrypts back to plain, and that
  // plaintext goes into the still-running digest.
  EXPECT_EQ(f->C_DecryptDigestUpdate(h, cipher.data(), 32, back.data(), &n), CKR_OK);
  EXPECT_EQ(back, plain);
  ASSERT_EQ(f->C_DecryptFinal(h, back.data(), &n), CKR_OK);
  bytes mac(32), d(32);
  CK_ULONG mac_len = 32, d_len = 32;
  ASSERT_EQ(f->C_SignFinal(h, mac.data(), &mac_len), CKR_OK);  // signing and verifying share a slot
  ASSERT_EQ(f->C_DecryptInit(h, &ecb, key), CKR_OK);
  // Verification of the MAC signed above. DecryptVerifyUpdate must feed it the same 32 plaintext
  // bytes that the sign operation received.
  ASSERT_EQ(f->C_VerifyInit(h, &hmac, key), CKR_OK);
  n = 32;
  EXPECT_EQ(f->C_DecryptVerifyUpdate(h, cipher.data(), 32, back.data(), &n), CKR_OK);
  EXPECT_EQ(f->C_VerifyFinal(h, mac.data(), mac_len), CKR_OK);
  ASSERT_EQ(f->C_DigestFinal(h, d.data(), &d_len), CKR_OK);
  // The digest was fed once by each combined update, so it must match SHA-256 over the plaintext
  // twice in a row.
  EXPECT_EQ(d, digest(CKM_SHA256, concat(plain, plain)));

  // locks above zero shows the library used the application callbacks at all.
  EXPECT_EQ(plain_mutex::relocks, 0) << "a call locked the library mutex its thread already held";
  EXPECT_GT(plain_mutex::locks, 0);
}

}  // namespace
}  // namespace vt::test
