/*
 * Builds the subjects the benchmark compares: each is a loaded PKCS#11 module with an initialised
 * token, a logged-in user session and the same six session secret keys. keys() supplies the raw
 * key bytes that OpenSSL uses as its reference. make_vantoriaa resets the simulator, inserts two
 * simulated cards and sets up both tokens, with the first one's exchanges counted. make_softhsm2
 * writes a fresh configuration and sets up one token. ensure_objects grows a token's data objects
 * to a requested count.
 */
#include "bench/pkcs11/subjects.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace vt::bench {
namespace {

// The value is seed + 37·i truncated to a byte, e.g. seed 1 gives 1, 38, 75, …, wrapping at 256.
// It is deterministic, so modules and OpenSSL get the same keys without any being stored.
void fill(bytes& b, std::uint8_t seed) {
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + 37 * i);
}

// Creates a session key carrying one usage flag. The attribute pointers refer to locals that stay
// valid through C_CreateObject.
CK_OBJECT_HANDLE secret_key(subject& s, CK_KEY_TYPE type, const bytes& value, CK_ATTRIBUTE_TYPE usage,
                            bool is_private = true) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_BBOOL private_flag = is_private ? CK_TRUE : CK_FALSE;
  std::vector<CK_ATTRIBUTE> t{{CKA_CLASS, &cls, sizeof cls},
                              {CKA_KEY_TYPE, &type, sizeof type},
                              {CKA_TOKEN, &no, sizeof no},
                              {CKA_PRIVATE, &private_flag, sizeof private_flag},
                              {usage, &yes, sizeof yes},
                              {CKA_VALUE, const_cast<std::uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())}};
  CK_OBJECT_HANDLE h = 0;
  s.module->check(s.f().C_CreateObject(s.session, t.data(), static_cast<CK_ULONG>(t.size()), &h), "C_CreateObject key");
  return h;
}

// The two public keys reuse the aes256 and hmac values with CKA_PRIVATE false. All keys are
// created in s.session, the first token.
void add_keys(subject& s) {
  s.aes256 = secret_key(s, CKK_AES, keys().aes256, CKA_ENCRYPT);
  s.aes128 = secret_key(s, CKK_AES, keys().aes128, CKA_ENCRYPT);
  s.des3 = secret_key(s, CKK_DES3, keys().des3, CKA_ENCRYPT);
  s.hmac = secret_key(s, CKK_GENERIC_SECRET, keys().hmac, CKA_SIGN);
  s.aes256_public = secret_key(s, CKK_AES, keys().aes256, CKA_ENCRYPT, false);
  s.hmac_public = secret_key(s, CKK_GENERIC_SECRET, keys().hmac, CKA_SIGN, false);
}

}  // namespace

key_values::key_values() {
  fill(aes256, 1);
  fill(aes128, 2);
  fill(des3, 3);
  fill(hmac, 4);
}

// A function-local static, built once on first use.
const key_values& keys() {
  static const key_values k;
  return k;
}

std::string subject::object_label(std::size_t i) {
  char b[48];
  // Pads the index to five digits, e.g. 42 gives "bench object 00042".
  std::snprintf(b, sizeof b, "bench object %05zu", i);
  return b;
}

// Only ever adds objects, so a request no larger than the current count does nothing and later
// rows reuse earlier objects. Position i always holds the object labelled object_label(i).
void subject::ensure_objects(std::size_t n, bool second) {
  std::vector<CK_OBJECT_HANDLE>& made = second ? second_objects : objects;
  const CK_SESSION_HANDLE in = second ? second_session : session;
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  CK_BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  while (made.size() < n) {
    const std::string label = object_label(made.size());
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &no, sizeof no},
                        {CKA_PRIVATE, &no, sizeof no},
                        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
                        {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE h = 0;
    module->check(f().C_CreateObject(in, t, 5, &h), "C_CreateObject data object");
    made.push_back(h);
  }
}

std::uint64_t subject::exchanges() const { return card ? card->exchanges() : 0; }

subject make_vantoriaa(const std::string& module_path) {
  // Reset first so readers and cards from an earlier subject are gone.
  vtsim::reset_all();
  subject s;
  s.name = "vantoriaa";
  s.card = vtsim::token::create({});
  vtsim::add_reader("KorvexCryptoFIPS Token A 00 00");
  vtsim::insert_card("KorvexCryptoFIPS Token A 00 00", s.card);
  vtsim::add_reader("KorvexCryptoFIPS Token B 00 00");
  vtsim::insert_card("KorvexCryptoFIPS Token B 00 00", vtsim::token::create({}));
  s.module = std::make_unique<loaded_module>(s.name, module_path);
  std::vector<CK_SLOT_ID> slots = s.module->slots(true);
  if (slots.size() != 2) s.module->fail("two simulated tokens expected");
  // The first token is the one whose card exchanges are counted.
  CK_TOKEN_INFO info{};
  s.module->check(s.f().C_GetTokenInfo(slots[0], &info), "C_GetTokenInfo");
  const std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
  // The module's slot order need not follow the readers, so the serial match puts the counted card
  // first.
  if (serial != s.card->serial()) std::swap(slots[0], slots[1]);
  s.slot = s.module->initialise_token(slots[0], so_pin, user_pin);
  s.session = s.module->open_session(s.slot);
  s.module->login(s.session, CKU_USER, user_pin);
  const CK_SLOT_ID second = s.module->initialise_token(slots[1], so_pin, user_pin);
  s.second_session = s.module->open_session(second);
  s.module->login(s.second_session, CKU_USER, user_pin);
  add_keys(s);
  return s;
}

subject make_softhsm2(const std::string& module_path, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // A fresh token directory every time, so no objects carry over from earlier runs.
  fs::remove_all(dir);
  fs::create_directories(dir / "tokens");
  const fs::path conf = dir / "softhsm2.conf";
  std::ofstream(conf) << "directories.tokendir = " << (dir / "tokens").string()
                      << "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
  // Set before the module is loaded, so SoftHSM2 reads this configuration.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);

  subject s;
  s.name = "SoftHSM2";
  s.module = std::make_unique<loaded_module>(s.name, module_path);
  s.slot = s.module->initialise_token(s.module->slots(false).at(0), so_pin, user_pin, true);
  s.session = s.module->open_session(s.slot);
  s.module->login(s.session, CKU_USER, user_pin);
  add_keys(s);
  return s;
}

}  // namespace vt::bench
