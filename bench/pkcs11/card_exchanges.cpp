/*
 * Counts how many card exchanges our module spends on a fixed sequence of PKCS#11 calls, reading
 * the subject's exchange counter before and after each one. It restarts the module, then reads
 * token info twice, opens a read-write session, logs in as the user, generates random bytes, finds
 * data objects twice, and creates then destroys a token data object. Last it generates an RSA-2048
 * pair and signs with it. Later calls depend on the session and login made earlier. A call that
 * fails gets a note in place of a count. Only the destroy and the sign are skipped when what they
 * need failed to appear.
 */
#include "bench/pkcs11/card_exchanges.h"

#include <functional>

#include "simulator/vtsim/token.h"

namespace vt::bench {
namespace {

// hex prints in lowercase without leading zeros, so 0x54 gives "returns 0x54".
std::string rv_text(CK_RV rv) { return "returns 0x" + loaded_module::hex(rv); }

}  // namespace

std::vector<exchange_count> count_card_exchanges(subject& ours) {
  std::vector<exchange_count> out;
  auto& f = ours.f();
  // Counts the exchanges of `call`; a call that fails is noted, not counted.
  auto count = [&](const std::string& what, const std::function<CK_RV()>& call) {
    // Reading the counter on both sides gives the call's own cost: 12 before and 15 after records
    // 3.
    const std::uint64_t before = ours.exchanges();
    const CK_RV rv = call();
    if (rv == CKR_OK)
      out.push_back({what, ours.exchanges() - before, ""});
    else
      out.push_back({what, std::nullopt, "not available (" + rv_text(rv) + ")"});
    return rv == CKR_OK;
  };

  // A fresh C_Initialize makes the next C_GetTokenInfo a true first call. The subject's recorded
  // objects are cleared along with it.
  ours.module->finalize();
  ours.module->initialize();
  ours.objects.clear();
  // Takes the first slot that holds a token; at() throws if there is none.
  const CK_SLOT_ID slot = ours.module->slots(true).at(0);
  CK_TOKEN_INFO info{};
  // The same call twice: the gap between "first" and "warm" is what the module keeps from the
  // first.
  count("C_GetTokenInfo, first", [&] { return f.C_GetTokenInfo(slot, &info); });
  count("C_GetTokenInfo, warm", [&] { return f.C_GetTokenInfo(slot, &info); });
  CK_SESSION_HANDLE h = 0;
  count("C_OpenSession", [&] { return f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h); });
  count("C_Login (user)", [&] {
    // The length leaves out the PIN array's terminating null.
    return f.C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(user_pin)),
                     static_cast<CK_ULONG>(sizeof user_pin - 1));
  });
  CK_BYTE random[32];
  count("C_GenerateRandom 32 B", [&] { return f.C_GenerateRandom(h, random, sizeof random); });

  CK_OBJECT_CLASS data = CKO_DATA;
  CK_ATTRIBUTE by_class{CKA_CLASS, &data, sizeof data};
  // One init, one batch of up to 8 handles, then final. It stops at the first failing step and
  // returns that code, which count records.
  auto find = [&] {
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    CK_RV rv = f.C_FindObjectsInit(h, &by_class, 1);
    if (rv == CKR_OK) rv = f.C_FindObjects(h, found, 8, &n);
    if (rv == CKR_OK) rv = f.C_FindObjectsFinal(h);
    return rv;
  };
  count("find data objects, first (loads them)", find);
  count("find data objects, repeat", find);

  CK_BBOOL yes = CK_TRUE;
  CK_BYTE value[16] = {1, 2, 3};
  char label[] = "exchange count";
  CK_ATTRIBUTE token_object[] = {{CKA_CLASS, &data, sizeof data},
                                 {CKA_TOKEN, &yes, sizeof yes},
                                 {CKA_LABEL, label, sizeof label - 1},
                                 {CKA_VALUE, value, sizeof value}};
  CK_OBJECT_HANDLE stored = 0;
  // The destroy runs only when the create succeeded, since stored is a valid handle only then.
  if (count("C_CreateObject, token data object", [&] { return f.C_CreateObject(h, token_object, 4, &stored); }))
    count("C_DestroyObject, token data object", [&] { return f.C_DestroyObject(h, stored); });

  // Card keys: measured as soon as the module makes them.
  CK_ULONG bits = 2048;
  // The public exponent 65537 as big-endian bytes.
  CK_BYTE exponent[] = {1, 0, 1};
  CK_ATTRIBUTE public_template[] = {{CKA_TOKEN, &yes, sizeof yes},
                                    {CKA_MODULUS_BITS, &bits, sizeof bits},
                                    {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                    {CKA_VERIFY, &yes, sizeof yes}};
  CK_ATTRIBUTE private_template[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_SIGN, &yes, sizeof yes}};
  CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE public_key = 0, private_key = 0;
  const bool have_keys = count("C_GenerateKeyPair RSA-2048", [&] {
    return f.C_GenerateKeyPair(h, &generate, public_template, 4, private_template, 2, &public_key, &private_key);
  });
  // The sign row appears either way, with a note when no keys exist. Both keys are destroyed
  // afterwards so they do not remain on the token.
  if (have_keys) {
    CK_MECHANISM sign{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // Room for 512 bytes; an RSA-2048 signature needs 256.
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    count("C_Sign SHA256-RSA-PKCS", [&] {
      CK_RV rv = f.C_SignInit(h, &sign, private_key);
      return rv == CKR_OK ? f.C_Sign(h, value, sizeof value, signature, &length) : rv;
    });
    f.C_DestroyObject(h, private_key);
    f.C_DestroyObject(h, public_key);
  } else {
    out.push_back({"C_Sign SHA256-RSA-PKCS", std::nullopt, "not available until card keys exist"});
  }
  f.C_CloseSession(h);
  return out;
}

}  // namespace vt::bench
