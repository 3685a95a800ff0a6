// Card keys through the PKCS#11 interface, as an application calls them.
//  1. Card exchanges per call, from the simulator's counters: C_Sign and
//     C_Decrypt the first time a key is used after loading and once warm,
//     and C_GenerateKeyPair for each key kind.
//  2. Signatures per second (C_SignInit + C_Sign) with this module on the
//     in-process simulated token beside SoftHSM2's software signing, runs of
//     both interleaved in rounds, the median round reported; every
//     signature of the first round is verified with OpenSSL first.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/pkcs11/loaded_module.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace {

// A loaded module with the one session these benchmarks work in.
class loaded_module : public vt::bench::loaded_module {
 public:
  using vt::bench::loaded_module::loaded_module;
  // Returns zero until open_session has been called, and every helper below passes this handle to
  // the module, so open_session must come first.
  CK_SESSION_HANDLE session() const { return session_; }
  // Replaces the held handle; exchange_table calls it again after C_Finalize has closed the old
  // session.
  void open_session(CK_SLOT_ID slot) { session_ = vt::bench::loaded_module::open_session(slot); }
  void login_user(const std::string& pin) { login(session_, CKU_USER, pin); }

 private:
  // Zero means no session yet.
  CK_SESSION_HANDLE session_ = 0;
};

using bytes = std::vector<unsigned char>;

// Each token set-up function below sets both PINs: the SO PIN through C_InitToken, the user PIN
// through C_InitPIN under an SO login.
const std::string so_pin = "bench-so-pin", user_pin = "bench-user-pin";
// Handed as they stand to CKA_EC_PARAMS by generate; a non-null pointer to one of these selects
// the EC case there.
const bytes p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const bytes p521 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// PKCS#11 takes non-const unsigned pointers for PINs and labels; the cast only retypes s's buffer,
// so s must outlive the call, and callers pass a length or a 32-byte label rather than rely on a
// terminator.
CK_UTF8CHAR* utf8(const std::string& s) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(s.data())); }

// Filled by C_GenerateKeyPair; the handles are only good until the module is finalised, which is
// why exchange_table looks its RSA pair up again after restarting it.
struct pair_handles {
  CK_OBJECT_HANDLE pub = 0, priv = 0;
};

// A token key pair: RSA of `bits`, or EC on the curve of `params`.
pair_handles generate(loaded_module& m, CK_ULONG bits, const bytes* params) {
  // The templates hold pointers to these locals and to bits, so they must live until
  // C_GenerateKeyPair returns.
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // CKA_PRIVATE given on both keys: the modules' defaults differ.
  std::vector<CK_ATTRIBUTE> pub{{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &no, 1}, {CKA_VERIFY, &yes, 1}};
  // A non-null params selects EC: the curve goes on the public template and bits is not used, so
  // callers pass 0 for it.
  if (params)
    pub.push_back({CKA_EC_PARAMS, const_cast<unsigned char*>(params->data()), static_cast<CK_ULONG>(params->size())});
  else
    pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
  std::vector<CK_ATTRIBUTE> priv{{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
  // Only RSA private keys get CKA_DECRYPT, which exchange_table's C_Decrypt needs; EC keys only
  // sign.
  if (!params) priv.push_back({CKA_DECRYPT, &yes, 1});
  CK_MECHANISM mech{params ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  pair_handles h;
  m.check(m.f().C_GenerateKeyPair(m.session(), &mech, pub.data(), static_cast<CK_ULONG>(pub.size()), priv.data(),
                                  static_cast<CK_ULONG>(priv.size()), &h.pub, &h.priv),
          "C_GenerateKeyPair");
  return h;
}

// Uses the PKCS#11 two-call pattern: the first call, with a null pValue, only reports the length,
// and the second fills a buffer of that size.
bytes attribute(loaded_module& m, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  m.check(m.f().C_GetAttributeValue(m.session(), object, &a, 1), "C_GetAttributeValue");
  bytes v(a.ulValueLen);
  a.pValue = v.data();
  m.check(m.f().C_GetAttributeValue(m.session(), object, &a, 1), "C_GetAttributeValue");
  return v;
}

// Returns false on a failing call instead of stopping, so each caller decides what to do. The
// buffer starts at 512 bytes, enough for RSA up to 4096 bits, and is cut to the length C_Sign
// reports, e.g. 256 for RSA 2048 or 64 for P-256.
bool sign(loaded_module& m, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, bytes& data, bytes& signature) {
  CK_MECHANISM mech{type, nullptr, 0};
  signature.resize(512);
  CK_ULONG n = 512;
  if (m.f().C_SignInit(m.session(), &mech, key) != CKR_OK) return false;
  if (m.f().C_Sign(m.session(), data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &n) != CKR_OK)
    return false;
  signature.resize(n);
  return true;
}

// OpenSSL's verdict on a signature, from the public key's attributes.
bool openssl_verifies(loaded_module& m, CK_OBJECT_HANDLE pub, bool rsa, const bytes& data, const bytes& signature) {
  // The public key is rebuilt from its PKCS#11 attributes through an OSSL_PARAM builder, then
  // imported as public-only key data.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM *n = nullptr, *e = nullptr;
  bytes point;
  if (rsa) {
    // Modulus and exponent come back as big-endian byte strings, which BN_bin2bn reads directly.
    const bytes mod = attribute(m, pub, CKA_MODULUS), exp = attribute(m, pub, CKA_PUBLIC_EXPONENT);
    n = BN_bin2bn(mod.data(), static_cast<int>(mod.size()), nullptr);
    e = BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  } else {
    point = attribute(m, pub, CKA_EC_POINT);
    // CKA_EC_POINT may come wrapped as a DER octet string; a 67-byte value that starts with tag
    // 0x04 and length 0x41 (65) is unwrapped to the bare 65-byte point.
    if (point.size() == 67 && point[0] == 0x04 && point[1] == 0x41) point.erase(point.begin(), point.begin() + 2);
    // The group is fixed to P-256, so this path only verifies P-256 keys, which are the only EC
    // keys signing_rates passes it.
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // If the import fails, key stays null and both verify branches below return false.
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  bytes der = signature;
  if (!rsa) {  // r ‖ s to DER
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // PKCS#11 ECDSA signatures are r and s of equal length, concatenated; a 64-byte P-256
    // signature splits at 32 into two integers that i2d_ECDSA_SIG re-encodes as DER.
    const int half = static_cast<int>(signature.size() / 2);
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), half, nullptr), BN_bin2bn(signature.data() + half, half, nullptr));
    unsigned char* out = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &out);
    der.assign(out, out + len);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
  }
  bool ok = false;
  if (rsa) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // OpenSSL hashes data with SHA-256 here, matching CKM_SHA256_RSA_PKCS, and checks PKCS#1 v1.5
    // padding, its default for RSA.
    ok = key != nullptr && EVP_DigestVerifyInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
         EVP_DigestVerify(md, der.data(), der.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
  } else {  // CKM_ECDSA: the data is the hash
    EVP_PKEY_CTX* v = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    ok = v != nullptr && EVP_PKEY_verify_init(v) == 1 &&
         EVP_PKEY_verify(v, der.data(), der.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(v);
  }
  // Cleanup runs on both paths; in the EC case n and e are null, and BN_free does nothing with
  // them.
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return ok;
}

// Resets the simulator and inserts a fresh token into a new reader, so each run starts from an
// empty card; token is an out-parameter so the caller can read that card's exchange counters.
std::unique_ptr<loaded_module> vantoriaa(std::shared_ptr<vtsim::token>& token) {
  vtsim::reset_all();
  const std::string reader = "KorvexCryptoFIPS Token A 00 00";
  vtsim::add_reader(reader);
  token = vtsim::token::create({});
  vtsim::insert_card(reader, token);
  auto m = std::make_unique<loaded_module>("vantoriaa", VT_SIM_MODULE);
  // Only one reader exists after reset_all and add_reader, so the first listed slot is taken as
  // that card.
  const CK_SLOT_ID slot = m->slots(true).at(0);
  std::string label = "bench";
  // C_InitToken reads exactly 32 label bytes, blank-padded, so the string is padded with spaces
  // rather than terminated.
  label.resize(32, ' ');
  m->check(m->f().C_InitToken(slot, utf8(so_pin), static_cast<CK_ULONG>(so_pin.size()), utf8(label)), "C_InitToken");
  m->open_session(slot);
  // The user PIN can only be set under an SO login, and the logout is needed before the user login
  // because a session holds one login at a time.
  m->check(m->f().C_Login(m->session(), CKU_SO, utf8(so_pin), static_cast<CK_ULONG>(so_pin.size())), "C_Login SO");
  m->check(m->f().C_InitPIN(m->session(), utf8(user_pin), static_cast<CK_ULONG>(user_pin.size())), "C_InitPIN");
  m->check(m->f().C_Logout(m->session()), "C_Logout");
  m->login_user(user_pin);
  return m;
}

std::unique_ptr<loaded_module> softhsm2() {
  namespace fs = std::filesystem;
  // The token directory is deleted and recreated on each run, so SoftHSM2 starts with no tokens or
  // keys from earlier runs.
  const fs::path dir = fs::path(VT_BENCH_DIR) / "softhsm2-cardkeys";
  fs::remove_all(dir);
  fs::create_directories(dir / "tokens");
  const fs::path conf = dir / "softhsm2.conf";
  std::ofstream(conf) << "directories.tokendir = " << (dir / "tokens").string()
                      << "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
  // Set before the library is loaded, so the module finds this configuration and not a system-wide
  // one.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  auto m = std::make_unique<loaded_module>("SoftHSM2", "/usr/lib/softhsm/libsofthsm2.so");
  std::string label = "bench";
  label.resize(32, ' ');
  m->check(m->f().C_InitToken(m->slots(false).at(0), utf8(so_pin), static_cast<CK_ULONG>(so_pin.size()), utf8(label)),
           "C_InitToken");
  m->open_session(m->slots(true).at(0));
  m->check(m->f().C_Login(m->session(), CKU_SO, utf8(so_pin), static_cast<CK_ULONG>(so_pin.size())), "C_Login SO");
  m->check(m->f().C_InitPIN(m->session(), utf8(user_pin), static_cast<CK_ULONG>(user_pin.size())), "C_InitPIN");
  m->check(m->f().C_Logout(m->session()), "C_Logout");
  m->login_user(user_pin);
  return m;
}

// Card exchanges of one call, counted by the simulator.
template <typename Call>
std::uint64_t exchanges(vtsim::token& token, Call call) {
  // Counters are cleared first, so the figure covers only what call sets off.
  token.clear_counters();
  call();
  return token.exchanges();
}

void exchange_table(loaded_module& m, vtsim::token& token) {
  std::printf("\ncard exchanges per call (simulator counters)\n%-42s %9s\n", "call", "exchanges");
  struct kind {
    const char* name;
    CK_ULONG bits;
    const bytes* params;
  };
  pair_handles rsa{};
  // One pair of each kind, each generation counted separately.
  for (const kind& k : {kind{"C_GenerateKeyPair RSA 1024", 1024, nullptr}, kind{"C_GenerateKeyPair RSA 2048", 2048, nullptr},
                        kind{"C_GenerateKeyPair EC P-256", 0, &p256}, kind{"C_GenerateKeyPair EC P-521", 0, &p521}}) {
    pair_handles made{};
    std::printf("%-42s %9llu\n", k.name,
                static_cast<unsigned long long>(exchanges(token, [&] { made = generate(m, k.bits, k.params); })));
    if (k.bits == 2048) rsa = made;
  }

  // A key as loaded from the card: the module is restarted.
  m.check(m.f().C_Finalize(nullptr), "C_Finalize");
  // A new session and user login follow because C_Finalize closed the old ones.
  m.check(m.f().C_Initialize(nullptr), "C_Initialize");
  m.open_session(m.slots(true).at(0));
  m.login_user(user_pin);
  (void)rsa;  // its handles are gone: the 2048-bit pair is found again
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  // The template holds pointers to cls and type, so assigning cls later makes the same template
  // search for public keys.
  CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
  CK_OBJECT_HANDLE keys[8];
  CK_ULONG found = 0;
  m.f().C_FindObjectsInit(m.session(), find, 2);
  // At most 8 objects are fetched. Among them the last one with a 2048-bit modulus wins, and key
  // stays 0 if there is none; main calls this right after the token is reset, so only one such
  // pair exists.
  m.f().C_FindObjects(m.session(), keys, 8, &found);
  m.f().C_FindObjectsFinal(m.session());
  CK_OBJECT_HANDLE key = 0;
  for (CK_ULONG i = 0; i < found; ++i) {
    CK_ULONG bits = 0;
    CK_ATTRIBUTE a{CKA_MODULUS_BITS, &bits, sizeof bits};
    if (m.f().C_GetAttributeValue(m.session(), keys[i], &a, 1) == CKR_OK && bits == 2048) key = keys[i];
  }
  bytes data(32, 0x5A), signature;
  // The same call twice: the first after the restart counts loading the key from the card, the
  // second counts it warm.
  std::printf("%-42s %9llu\n", "C_SignInit+C_Sign RSA 2048, first use",
              static_cast<unsigned long long>(exchanges(token, [&] { sign(m, CKM_SHA256_RSA_PKCS, key, data, signature); })));
  std::printf("%-42s %9llu\n", "C_SignInit+C_Sign RSA 2048, warm",
              static_cast<unsigned long long>(exchanges(token, [&] { sign(m, CKM_SHA256_RSA_PKCS, key, data, signature); })));
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
  bytes cipher(256);
  // Encrypted with the pair's public key (in software, no exchange).
  cls = CKO_PUBLIC_KEY;
  // cls now holds CKO_PUBLIC_KEY, so this search returns the public RSA keys.
  m.f().C_FindObjectsInit(m.session(), find, 2);
  m.f().C_FindObjects(m.session(), keys, 8, &found);
  m.f().C_FindObjectsFinal(m.session());
  CK_OBJECT_HANDLE pub = 0;
  for (CK_ULONG i = 0; i < found; ++i) {
    CK_ULONG bits = 0;
    CK_ATTRIBUTE a{CKA_MODULUS_BITS, &bits, sizeof bits};
    if (m.f().C_GetAttributeValue(m.session(), keys[i], &a, 1) == CKR_OK && bits == 2048) pub = keys[i];
  }
  CK_ULONG n = 256;
  m.check(m.f().C_EncryptInit(m.session(), &pkcs, pub), "C_EncryptInit");
  // Runs outside any exchanges call, so only the decryption below is counted; n carries the
  // ciphertext length, 256 for RSA 2048, into C_Decrypt.
  m.check(m.f().C_Encrypt(m.session(), data.data(), 32, cipher.data(), &n), "C_Encrypt");
  std::printf("%-42s %9llu\n", "C_DecryptInit+C_Decrypt RSA 2048, warm",
              static_cast<unsigned long long>(exchanges(token, [&] {
                bytes plain(256);
                CK_ULONG len = 256;
                // The private key has already signed twice above, so this decryption uses it warm.
                m.check(m.f().C_DecryptInit(m.session(), &pkcs, key), "C_DecryptInit");
                m.check(m.f().C_Decrypt(m.session(), cipher.data(), n, plain.data(), &len), "C_Decrypt");
              })));
}

// One side of the rate comparison: its module, the pair it signs with, and one rate per round;
// signing_rates clears the rates at its end so the contender can be used again.
struct contender {
  loaded_module* module;
  pair_handles keys;
  std::vector<double> rates;
};

void signing_rates(const char* title, CK_MECHANISM_TYPE mechanism, bool rsa, contender& ours, contender& peer) {
  // 32 bytes: a message for the hashing RSA mechanism, the hash for ECDSA.
  bytes data(32, 0x33), signature;
  // One signature per side is checked with OpenSSL before any timing; a failure ends the program
  // with exit status 1.
  for (contender* c : {&ours, &peer}) {
    if (!sign(*c->module, mechanism, c->keys.priv, data, signature) ||
        !openssl_verifies(*c->module, c->keys.pub, rsa, data, signature)) {
      std::fprintf(stderr, "%s: %s signature does not verify\n", c->module->name().c_str(), title);
      std::exit(1);
    }
  }
  constexpr int rounds = 7;
  const auto budget = std::chrono::milliseconds(150);
  // Rounds alternate the two sides, each signing for 150 ms at a time, so both see the same
  // machine load across the run.
  for (int r = 0; r < rounds; ++r)
    for (contender* c : {&ours, &peer}) {
      int count = 0;
      const auto start = std::chrono::steady_clock::now();
      auto now = start;
      while (now - start < budget) {
        if (!sign(*c->module, mechanism, c->keys.priv, data, signature)) std::exit(1);
        ++count;
        now = std::chrono::steady_clock::now();
      }
      // Divides by the time actually measured, which can run past the budget by up to one
      // signature; e.g. 300 signatures in 0.1502 s give about 1997 per second.
      c->rates.push_back(count / std::chrono::duration<double>(now - start).count());
    }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With 7 rounds, sorted index 3 is the exact median.
    return v[v.size() / 2];
  };
  const double a = median(ours.rates), b = median(peer.rates);
  // The ratio is this module's rate over SoftHSM2's, so above 1 means this module signed faster.
  std::printf("%-30s %12.0f %12.0f %8.2fx\n", title, a, b, a / b);
  ours.rates.clear();
  peer.rates.clear();
}

}  // namespace

int main() {
  std::shared_ptr<vtsim::token> token;
  // This set-up has to come first: it resets the simulator and yields the token whose counters
  // exchange_table reads.
  auto ours = vantoriaa(token);
  exchange_table(*ours, *token);

  auto peer = softhsm2();
  // Fresh pairs on both modules for the rate tests, generated after the exchange table has
  // finished.
  contender our_rsa{ours.get(), generate(*ours, 2048, nullptr), {}};
  contender peer_rsa{peer.get(), generate(*peer, 2048, nullptr), {}};
  contender our_ec{ours.get(), generate(*ours, 0, &p256), {}};
  contender peer_ec{peer.get(), generate(*peer, 0, &p256), {}};
  std::printf("\nsignatures per second (C_SignInit + C_Sign; median of 7 interleaved rounds)\n");
  std::printf("%-30s %12s %12s %9s\n", "mechanism", "vantoriaa", "SoftHSM2", "ratio");
  signing_rates("SHA256-RSA-PKCS, RSA 2048", CKM_SHA256_RSA_PKCS, true, our_rsa, peer_rsa);
  // SoftHSM2 offers ECDSA over a given hash only.
  signing_rates("ECDSA (32-byte hash), P-256", CKM_ECDSA, false, our_ec, peer_ec);
  std::printf("(this module's figures are the simulated card's: its private-key arithmetic runs in the simulator)\n");
  return 0;
}
