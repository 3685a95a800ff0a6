#pragma once
// Sessions, keys and single calls for the mechanism tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/slots/sim_fixture.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

inline bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

class MechanismTest : public OneTokenTest {
 protected:
  // A read-write public session on the token as it is.
  void open_session() { h = open(slot); }

  // A formatted token (FIPS mode off) and a read-write user session.
  void open_user_session() {
    format_with_user_pin(slot);
    h = open(slot);
    ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  }

  // A public session key made by C_GenerateKey, usable for everything.
  CK_OBJECT_HANDLE session_key(CK_MECHANISM_TYPE mechanism, CK_ULONG length = 0) {
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> tmpl{{CKA_TOKEN, &no, sizeof no},   {CKA_PRIVATE, &no, sizeof no},
                                   {CKA_ENCRYPT, &yes, sizeof yes}, {CKA_DECRYPT, &yes, sizeof yes},
                                   {CKA_SIGN, &yes, sizeof yes},    {CKA_VERIFY, &yes, sizeof yes},
                                   {CKA_WRAP, &yes, sizeof yes},    {CKA_UNWRAP, &yes, sizeof yes},
                                   {CKA_DERIVE, &yes, sizeof yes},  {CKA_EXTRACTABLE, &yes, sizeof yes}};
    if (length != 0) tmpl.push_back({CKA_VALUE_LEN, &length, sizeof length});
    CK_MECHANISM mech{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(f->C_GenerateKey(h, &mech, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &key), CKR_OK);
    return key;
  }

  // A boolean attribute of an object as this session reads it.
  bool flag_of(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE a{type, &value, sizeof value};
    EXPECT_EQ(f->C_GetAttributeValue(h, object, &a, 1), CKR_OK) << "attribute " << type;
    return value == CK_TRUE;
  }

  bytes digest(CK_MECHANISM_TYPE type, const bytes& data) {
    CK_MECHANISM mech{type, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(h, &mech), CKR_OK);
    bytes out(64);
    CK_ULONG n = 64;
    EXPECT_EQ(f->C_Digest(h, const_cast<CK_BYTE*>(data.data()), static_cast<CK_ULONG>(data.size()), out.data(), &n),
              CKR_OK);
    out.resize(n);
    return out;
  }

  // The digest of a key's value, through C_DigestKey.
  bytes digest_of_key(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mech{type, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(h, &mech), CKR_OK);
    EXPECT_EQ(f->C_DigestKey(h, key), CKR_OK);
    bytes out(64);
    CK_ULONG n = 64;
    EXPECT_EQ(f->C_DigestFinal(h, out.data(), &n), CKR_OK);
    out.resize(n);
    return out;
  }

  // Single-part encryption or decryption into a buffer of the queried size.
  CK_RV crypt(bool encrypting, CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& in, bytes& out) {
    return crypt_in_one(f, h, encrypting, mech, key, in, out);
  }

  CK_SESSION_HANDLE h = 0;
};

}  // namespace vt::test

namespace vt::test {

// Reads a key's value the way an application can: wrap it under a fresh
// session key, then decrypt the wrapped bytes with that key.
class KeyValueTest : public MechanismTest {
 protected:
  bytes value_of(CK_OBJECT_HANDLE key) {
    if (kek == 0) kek = session_key(CKM_AES_KEY_GEN, 32);
    bytes iv(16, 0x5A);
    CK_MECHANISM mech{CKM_AES_CBC_PAD, iv.data(), 16};
    bytes wrapped(512);
    CK_ULONG n = static_cast<CK_ULONG>(wrapped.size());
    EXPECT_EQ(f->C_WrapKey(h, &mech, kek, key, wrapped.data(), &n), CKR_OK);
    wrapped.resize(n);
    bytes plain;
    EXPECT_EQ(crypt(false, mech, kek, wrapped, plain), CKR_OK);
    return plain;
  }

  CK_OBJECT_HANDLE kek = 0;
};

}  // namespace vt::test
