// The reload property the object tests share, through any copy of the
// module: a spread of token objects of every class (booleans both ways,
// labels and IDs as long as the card's records hold, short ones and empty
// ones, keys created, generated on the card and in software, derived, in card
// key pairs and public keys stored by themselves), and what an application
// reads of each, attribute by attribute, so that a later load of the token
// can be held against what was made. Needs a read-write session with the
// user logged in on a formatted token.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_ext.h"
#include "tests/card/objstore/attribute_template.h"
#include "tests/card/objstore/object_material.h"
#include "tests/support/object_search.h"

namespace vt::test::reload {

// Every attribute an object of any class may carry, the vendor ones included.
inline constexpr CK_ATTRIBUTE_TYPE TYPES[] = {
    CKA_CLASS,         CKA_TOKEN,         CKA_PRIVATE,          CKA_MODIFIABLE,       CKA_LABEL,
    CKA_APPLICATION,   CKA_OBJECT_ID,     CKA_VALUE,            CKA_VALUE_LEN,        CKA_ID,
    CKA_KEY_TYPE,      CKA_SENSITIVE,     CKA_EXTRACTABLE,      CKA_WRAP_WITH_TRUSTED, CKA_TRUSTED,
    CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_LOCAL,     CKA_KEY_GEN_MECHANISM, CKA_ENCRYPT,
    CKA_DECRYPT,       CKA_SIGN,          CKA_VERIFY,           CKA_SIGN_RECOVER,     CKA_VERIFY_RECOVER,
    CKA_WRAP,          CKA_UNWRAP,        CKA_DERIVE,           CKA_ALWAYS_AUTHENTICATE, CKA_START_DATE,
    CKA_END_DATE,      CKA_SUBJECT,       CKA_ISSUER,           CKA_SERIAL_NUMBER,    CKA_CERTIFICATE_TYPE,
    CKA_MODULUS,       CKA_MODULUS_BITS,  CKA_PUBLIC_EXPONENT,  CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
    CKA_PRIME_2,       CKA_EXPONENT_1,    CKA_EXPONENT_2,       CKA_COEFFICIENT,      CKA_EC_PARAMS,
    CKA_EC_POINT,      CKA_MECHANISM_TYPE, CKA_CONTAINER_NAME,  CKA_KEY_SPEC,
};

// One attribute as C_GetAttributeValue gives it: its result and value.
struct reading {
  CK_RV rv = CKR_OK;
  std::vector<std::uint8_t> value;
  bool operator==(const reading&) const = default;
};
using readings = std::map<CK_ATTRIBUTE_TYPE, reading>;

inline std::ostream& operator<<(std::ostream& out, const reading& r) {
  out << "rv 0x" << std::hex << r.rv << std::dec << " value";
  for (std::uint8_t b : r.value) out << ' ' << static_cast<int>(b);
  return out;
}

inline readings read_all(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
  readings out;
  for (const CK_ATTRIBUTE_TYPE type : TYPES) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    reading r;
    r.rv = f->C_GetAttributeValue(h, o, &a, 1);
    if (r.rv == CKR_OK) {
      r.value.resize(a.ulValueLen);
      a.pValue = r.value.data();
      r.rv = f->C_GetAttributeValue(h, o, &a, 1);
    }
    out[type] = r;
  }
  return out;
}

// An object of the spread: found again by its class and its label, which
// no other object of the spread has. One made `alone` is the only object of
// its CKA_ID (a public key without its private key shows nothing beside it).
struct made {
  CK_OBJECT_CLASS cls;
  std::string label;
  bool alone = false;
};

// The objects of the token whose CKA_ID is `id`, whatever their class.
inline std::size_t count_with_id(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, const std::vector<std::uint8_t>& id) {
  CK_ATTRIBUTE t{CKA_ID, const_cast<std::uint8_t*>(id.data()), static_cast<CK_ULONG>(id.size())};
  std::size_t count = 0;
  if (f->C_FindObjectsInit(h, &t, 1) != CKR_OK) return 0;
  CK_OBJECT_HANDLE batch[32];
  CK_ULONG n = 0;
  while (f->C_FindObjects(h, batch, 32, &n) == CKR_OK && n > 0) count += n;
  f->C_FindObjectsFinal(h);
  return count;
}

inline std::string long_label(char c) { return std::string(63, c); }

// The CKA_CONTAINER_NAME of a key.
inline std::vector<std::uint8_t> container_of(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
  std::vector<std::uint8_t> name(64);
  CK_ATTRIBUTE a{CKA_CONTAINER_NAME, name.data(), static_cast<CK_ULONG>(name.size())};
  EXPECT_EQ(f->C_GetAttributeValue(h, key, &a, 1), CKR_OK);
  name.resize(a.ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : a.ulValueLen);
  return name;
}

// Makes the spread on the token of session h. Failures are test failures.
inline std::vector<made> make_spread(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
  std::vector<made> out;
  auto create = [&](CK_OBJECT_CLASS cls, tmpl t, const std::string& label, bool alone = false) {
    t.ulong(CKA_CLASS, cls).flag(CKA_TOKEN, true).text(CKA_LABEL, label);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(f->C_CreateObject(h, t.data(), t.size(), &o), CKR_OK) << label;
    out.push_back({cls, label, alone});
    return o;
  };

  create(CKO_DATA, tmpl().text(CKA_APPLICATION, "app").bytes(CKA_OBJECT_ID, {0x06, 0x01, 0x2A}).text(CKA_VALUE, "v1"),
         "data");
  create(CKO_DATA,
         tmpl()
             .flag(CKA_PRIVATE, true)
             .flag(CKA_MODIFIABLE, false)
             .text(CKA_APPLICATION, std::string(63, 'a'))
             .bytes(CKA_OBJECT_ID, std::vector<std::uint8_t>(32, 0x2A))
             .bytes(CKA_VALUE, std::vector<std::uint8_t>(300, 0x33)),
         long_label('D'));

  auto certificate = [](const std::vector<std::uint8_t>& id, const std::vector<std::uint8_t>& der) {
    return tmpl()
        .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .bytes(CKA_SUBJECT, CERT_SUBJECT)
        .bytes(CKA_VALUE, der)
        .bytes(CKA_ID, id);
  };
  create(CKO_CERTIFICATE, certificate({0x01}, CERT_DER), "cert");
  create(CKO_CERTIFICATE,
         certificate(std::vector<std::uint8_t>(64, 0x02), CERT_DER)
             .flag(CKA_PRIVATE, true)
             .flag(CKA_MODIFIABLE, false),
         long_label('C'));
  create(CKO_CERTIFICATE, certificate({}, CERT_DER), "cert with an empty id");

  create(CKO_SECRET_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_AES)
             .bytes(CKA_VALUE, std::vector<std::uint8_t>(16, 0xA1))
             .bytes(CKA_ID, std::vector<std::uint8_t>(64, 0x11))
             .flag(CKA_SENSITIVE, true)
             .flag(CKA_EXTRACTABLE, true)
             .flag(CKA_WRAP_WITH_TRUSTED, true)
             .flag(CKA_ENCRYPT, true)
             .flag(CKA_DECRYPT, false)
             .flag(CKA_SIGN, true)
             .flag(CKA_WRAP, false)
             .flag(CKA_DERIVE, true),
         "aes sensitive extractable");
  create(CKO_SECRET_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_DES3)
             .bytes(CKA_VALUE, std::vector<std::uint8_t>(24, 0xD3))
             .bytes(CKA_ID, {0x12})
             .flag(CKA_PRIVATE, false)
             .flag(CKA_MODIFIABLE, false)
             .flag(CKA_SENSITIVE, false)
             .flag(CKA_EXTRACTABLE, true)
             .flag(CKA_WRAP_WITH_TRUSTED, false)
             .flag(CKA_VERIFY, true)
             .flag(CKA_UNWRAP, false),
         "des3 readable");
  create(CKO_SECRET_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET)
             .bytes(CKA_VALUE, std::vector<std::uint8_t>(32, 0x6E))
             .flag(CKA_SENSITIVE, false)
             .flag(CKA_EXTRACTABLE, false),
         long_label('S'));

  // A key made on the token and one derived from it.
  CK_MECHANISM aes_gen{CKM_AES_KEY_GEN, nullptr, 0};
  tmpl generated = tmpl()
                       .flag(CKA_TOKEN, true)
                       .text(CKA_LABEL, "aes generated")
                       .ulong(CKA_VALUE_LEN, 32)
                       .flag(CKA_SENSITIVE, true)
                       .flag(CKA_DERIVE, true);
  CK_OBJECT_HANDLE base = 0;
  EXPECT_EQ(f->C_GenerateKey(h, &aes_gen, generated.data(), generated.size(), &base), CKR_OK);
  out.push_back({CKO_SECRET_KEY, "aes generated"});
  // A secret key the card makes and keeps: no value, its length.
  CK_MECHANISM on_card{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  tmpl held = tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "generic on card").ulong(CKA_VALUE_LEN, 24);
  CK_OBJECT_HANDLE card_key = 0;
  EXPECT_EQ(f->C_GenerateKey(h, &on_card, held.data(), held.size(), &card_key), CKR_OK);
  out.push_back({CKO_SECRET_KEY, "generic on card"});
  CK_MECHANISM sha256{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
  tmpl derived = tmpl()
                     .flag(CKA_TOKEN, true)
                     .text(CKA_LABEL, "aes derived")
                     .ulong(CKA_KEY_TYPE, CKK_AES)
                     .flag(CKA_SENSITIVE, true);
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(f->C_DeriveKey(h, &sha256, base, derived.data(), derived.size(), &key), CKR_OK);
  out.push_back({CKO_SECRET_KEY, "aes derived"});

  // A key pair brought to the card: it asks to be readable, and is not.
  create(CKO_PRIVATE_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_RSA)
             .append(rsa_private_components({0x21}))
             .flag(CKA_SENSITIVE, false)
             .flag(CKA_EXTRACTABLE, true)
             .flag(CKA_MODIFIABLE, false)
             .flag(CKA_SIGN, false)
             .flag(CKA_DERIVE, true)
             .flag(CKA_UNWRAP, false),
         long_label('K'));
  create(CKO_PUBLIC_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_RSA)
             .bytes(CKA_ID, {0x21})
             .bytes(CKA_MODULUS, RSA_N)
             .bytes(CKA_PUBLIC_EXPONENT, RSA_E)
             .flag(CKA_MODIFIABLE, false)
             .flag(CKA_PRIVATE, true)
             .flag(CKA_ENCRYPT, false)
             .flag(CKA_WRAP, false)
             .flag(CKA_DERIVE, true),
         "rsa imported public");
  create(CKO_PRIVATE_KEY, tmpl().ulong(CKA_KEY_TYPE, CKK_EC).bytes(CKA_EC_PARAMS, P256_PARAMS).bytes(CKA_VALUE, EC_D),
         "ec imported");
  // Public keys stored by themselves, without a private key: the second in
  // the exchange place of the first one's container (the token has eight).
  const CK_OBJECT_HANDLE rsa_alone = create(CKO_PUBLIC_KEY,
         tmpl()
             .ulong(CKA_KEY_TYPE, CKK_RSA)
             .bytes(CKA_ID, {0x41})
             .bytes(CKA_MODULUS, RSA_N)
             .bytes(CKA_PUBLIC_EXPONENT, RSA_E)
             .flag(CKA_ENCRYPT, false)
             .flag(CKA_VERIFY_RECOVER, false)
             .flag(CKA_DERIVE, true),
         "rsa public alone", true);
  create(CKO_PUBLIC_KEY,
         tmpl()
             .bytes(CKA_CONTAINER_NAME, container_of(f, h, rsa_alone))
             .ulong(CKA_KEY_SPEC, 1)
             .ulong(CKA_KEY_TYPE, CKK_EC)
             .bytes(CKA_ID, {0x42})
             .bytes(CKA_EC_PARAMS, P256_PARAMS)
             .bytes(CKA_EC_POINT, EC_POINT)
             .flag(CKA_PRIVATE, true)
             .flag(CKA_MODIFIABLE, false)
             .flag(CKA_WRAP, false),
         "ec public alone", true);

  // Key pairs the card made.
  auto pair = [&](CK_MECHANISM_TYPE mechanism, tmpl pub, tmpl priv, const std::string& name) {
    pub.flag(CKA_TOKEN, true).text(CKA_LABEL, name + " public");
    priv.flag(CKA_TOKEN, true).text(CKA_LABEL, name + " private");
    CK_MECHANISM mech{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE p = 0, q = 0;
    EXPECT_EQ(f->C_GenerateKeyPair(h, &mech, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q), CKR_OK)
        << name;
    out.push_back({CKO_PUBLIC_KEY, name + " public"});
    out.push_back({CKO_PRIVATE_KEY, name + " private"});
    return p;
  };
  pair(CKM_RSA_PKCS_KEY_PAIR_GEN,
       tmpl().ulong(CKA_MODULUS_BITS, 1024).flag(CKA_VERIFY_RECOVER, false).flag(CKA_MODIFIABLE, false),
       tmpl().flag(CKA_SENSITIVE, false).flag(CKA_DECRYPT, false).flag(CKA_SIGN_RECOVER, false).bytes(CKA_ID, {0x31}),
       "rsa generated");
  const CK_OBJECT_HANDLE ec_pair =
      pair(CKM_EC_KEY_PAIR_GEN, tmpl().bytes(CKA_EC_PARAMS, P256_PARAMS).flag(CKA_PRIVATE, true),
           tmpl().flag(CKA_MODIFIABLE, false).flag(CKA_DERIVE, true), "ec generated");
  // Into the free exchange place of that pair's container.
  pair(CKM_EC_KEY_PAIR_GEN,
       tmpl()
           .bytes(CKA_EC_PARAMS, P256_PARAMS)
           .bytes(CKA_CONTAINER_NAME, container_of(f, h, ec_pair))
           .ulong(CKA_KEY_SPEC, 1)
           .bytes(CKA_ID, {}),
       tmpl().bytes(CKA_ID, {}), "ec generated with an empty id");
  return out;
}

// What the session reads of every object of the spread, by label.
inline std::map<std::string, readings> read_spread(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h,
                                                   const std::vector<made>& spread) {
  std::map<std::string, readings> out;
  for (const made& m : spread) {
    const auto found = find_objects(f, h, m.cls, m.label);
    EXPECT_EQ(found.size(), 1U) << m.label;
    if (found.size() != 1) continue;
    out[m.label] = read_all(f, h, found[0]);
    if (m.alone) {
      EXPECT_EQ(count_with_id(f, h, out[m.label][CKA_ID].value), 1U) << m.label << ": alone";
    }
  }
  return out;
}

// Every attribute of every object read as it was.
inline void expect_same(const std::map<std::string, readings>& before, const std::map<std::string, readings>& after) {
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [label, was] : before) {
    const auto now = after.find(label);
    ASSERT_NE(now, after.end()) << label;
    for (const auto& [type, reading] : was) EXPECT_EQ(now->second.at(type), reading) << label << ", attribute 0x"
                                                                                     << std::hex << type;
  }
}

}  // namespace vt::test::reload
