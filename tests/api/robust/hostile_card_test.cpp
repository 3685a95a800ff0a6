// The module against a hostile card: every PKCS#11 call that talks to the
// card, with each of its card commands answered with each fault the
// simulator can inject, and the card pulled in the middle of each exchange.
//
// For every run: the call ends (no crash, no hang; under the sanitizers, no
// access past a buffer). A call that fails leaves the card's files as they
// were, except the records and files of what it was writing; a call that
// succeeds leaves them as a clean run does (for calls whose result is
// deterministic) and changes the same records. Either way the card checker
// finds the layout consistent afterwards.
//
// The card of every run is a copy of one prepared token: formatted, with the
// user PIN, data objects, a secret key and key pairs on it.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "device/device_registry.h"
#include "device/device_sc_manager.h"
#include "tests/api/slots/sim_fixture.h"
#include "tests/card/objstore/attribute_template.h"
#include "tests/support/test_bytes.h"
#include "tools/card_checker/card_check.h"

namespace vt::test {
namespace {

using bytes = std::vector<std::uint8_t>;

const bytes P256_PARAMS = hex("06082A8648CE3D030107");
constexpr char NEW_PIN[] = "user-secret-2";

// What a prepared token holds, found again in every run.
struct prepared {
  std::shared_ptr<vtsim::token> card;
  bytes ciphertext;  // for the RSA card key
};

// The state one run works in.
struct run_context {
  CK_FUNCTION_LIST* f = nullptr;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
  const prepared* base = nullptr;
  CK_OBJECT_HANDLE object(const tmpl& t) const {
    tmpl search(t);
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjectsInit(h, search.data(), search.size()), CKR_OK);
    EXPECT_EQ(f->C_FindObjects(h, &found, 1, &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(n, 1u);
    return found;
  }
};

enum class who { nobody, user, so, no_session };

struct operation {
  const char* name;
  // The label of the object the call writes, if any: a call cut short may
  // leave that one object incomplete, and the checker may say so.
  const char* subject;
  who login;
  // True when the outcome of a clean run is always the same bytes on the card.
  bool deterministic;
  // Before the faults: finds what the call works on (and loads it).
  std::function<void(run_context&)> prepare;
  std::function<CK_RV(run_context&)> call;
};

tmpl data_object(std::string_view label, bool priv, std::string_view value) {
  return tmpl()
      .ulong(CKA_CLASS, CKO_DATA)
      .flag(CKA_TOKEN, true)
      .flag(CKA_PRIVATE, priv)
      .text(CKA_LABEL, label)
      .text(CKA_VALUE, value);
}
tmpl labelled(CK_OBJECT_CLASS cls, std::string_view label) {
  return tmpl().ulong(CKA_CLASS, cls).text(CKA_LABEL, label);
}

CK_OBJECT_HANDLE g_target = CK_INVALID_HANDLE;  // what prepare found for call

const std::vector<operation>& operations() {
  static const std::vector<operation> table = {
      {"Login", nullptr, who::nobody, true, {},
       [](run_context& c) { return c.f->C_Login(c.h, CKU_USER, utf8(USER_PIN), len(USER_PIN)); }},
      {"Logout", nullptr, who::user, true, {}, [](run_context& c) { return c.f->C_Logout(c.h); }},
      {"InitToken", nullptr, who::no_session, false, {},
       [](run_context& c) {
         const std::string label = padded("Hostile");
         return c.f->C_InitToken(c.slot, utf8(SO_PIN), len(SO_PIN), utf8(label.c_str()));
       }},
      {"InitPIN", nullptr, who::so, true, {},
       [](run_context& c) { return c.f->C_InitPIN(c.h, utf8(NEW_PIN), len(NEW_PIN)); }},
      {"SetPIN", nullptr, who::user, true, {},
       [](run_context& c) {
         return c.f->C_SetPIN(c.h, utf8(USER_PIN), len(USER_PIN), utf8(NEW_PIN), len(NEW_PIN));
       }},
      {"CreateObject data", "new data", who::user, true, {},
       [](run_context& c) {
         tmpl t = data_object("new data", true, std::string(300, 'v'));
         CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
         return c.f->C_CreateObject(c.h, t.data(), t.size(), &o);
       }},
      {"CreateObject secret key", "new aes", who::user, true, {},
       [](run_context& c) {
         tmpl t = tmpl()
                      .ulong(CKA_CLASS, CKO_SECRET_KEY)
                      .ulong(CKA_KEY_TYPE, CKK_AES)
                      .flag(CKA_TOKEN, true)
                      .text(CKA_LABEL, "new aes")
                      .bytes(CKA_VALUE, bytes(16, 0x5A));
         CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
         return c.f->C_CreateObject(c.h, t.data(), t.size(), &o);
       }},
      {"DestroyObject data", "base private",
       who::user,
       true,
       [](run_context& c) { g_target = c.object(labelled(CKO_DATA, "base private")); },
       [](run_context& c) { return c.f->C_DestroyObject(c.h, g_target); }},
      {"DestroyObject secret key", "base aes",
       who::user,
       true,
       [](run_context& c) { g_target = c.object(labelled(CKO_SECRET_KEY, "base aes")); },
       [](run_context& c) { return c.f->C_DestroyObject(c.h, g_target); }},
      {"SetAttributeValue data", "base public",
       who::user,
       true,
       [](run_context& c) { g_target = c.object(labelled(CKO_DATA, "base public")); },
       [](run_context& c) {
         tmpl t = tmpl().text(CKA_LABEL, "renamed public");
         return c.f->C_SetAttributeValue(c.h, g_target, t.data(), t.size());
       }},
      {"GenerateKey", "made aes", who::user, false, {},
       [](run_context& c) {
         tmpl t = tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "made aes").ulong(CKA_VALUE_LEN, 32);
         CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
         CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
         return c.f->C_GenerateKey(c.h, &m, t.data(), t.size(), &o);
       }},
      {"GenerateKeyPair", "made ec", who::user, false, {},
       [](run_context& c) {
         tmpl pub = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS).text(CKA_LABEL, "made ec");
         tmpl priv = tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true).text(CKA_LABEL, "made ec");
         CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
         CK_OBJECT_HANDLE a = CK_INVALID_HANDLE, b = CK_INVALID_HANDLE;
         return c.f->C_GenerateKeyPair(c.h, &m, pub.data(), pub.size(), priv.data(), priv.size(), &a, &b);
       }},
      {"Sign", nullptr,
       who::user,
       false,
       [](run_context& c) { g_target = c.object(labelled(CKO_PRIVATE_KEY, "base ec")); },
       [](run_context& c) {
         CK_MECHANISM m{CKM_ECDSA_SHA256, nullptr, 0};
         if (const CK_RV rv = c.f->C_SignInit(c.h, &m, g_target); rv != CKR_OK) return rv;
         CK_BYTE data[] = "to be signed";
         CK_BYTE sig[256];
         CK_ULONG n = sizeof sig;
         return c.f->C_Sign(c.h, data, sizeof data, sig, &n);
       }},
      {"Decrypt", nullptr,
       who::user,
       true,
       [](run_context& c) { g_target = c.object(labelled(CKO_PRIVATE_KEY, "base rsa")); },
       [](run_context& c) {
         CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
         if (const CK_RV rv = c.f->C_DecryptInit(c.h, &m, g_target); rv != CKR_OK) return rv;
         bytes in = c.base->ciphertext;
         CK_BYTE out[256];
         CK_ULONG n = sizeof out;
         return c.f->C_Decrypt(c.h, in.data(), static_cast<CK_ULONG>(in.size()), out, &n);
       }},
      {"GetTokenInfo", nullptr, who::nobody, true, {},
       [](run_context& c) {
         CK_TOKEN_INFO info{};
         return c.f->C_GetTokenInfo(c.slot, &info);
       }},
      {"FindObjects on a fresh load", nullptr, who::user, true, {},
       [](run_context& c) {
         if (const CK_RV rv = c.f->C_FindObjectsInit(c.h, nullptr, 0); rv != CKR_OK) return rv;
         CK_OBJECT_HANDLE found[32];
         CK_ULONG n = 0;
         const CK_RV rv = c.f->C_FindObjects(c.h, found, 32, &n);
         c.f->C_FindObjectsFinal(c.h);
         return rv;
       }},
  };
  return table;
}

// --- faults -------------------------------------------------------------------------------

struct hostile_answer {
  const char* name;
  std::optional<vtsim::fault> fault;  // none: the card is pulled instead
  bool pulled_after_running = false;
};

const std::vector<hostile_answer>& answers() {
  using vtsim::fault_kind;
  static const std::vector<hostile_answer> table = {
      {"status 6F00", vtsim::fault{.kind = fault_kind::force_status, .status = 0x6F00}},
      {"status 6A82", vtsim::fault{.kind = fault_kind::force_status, .status = 0x6A82}},
      {"dropped", vtsim::fault{.kind = fault_kind::drop_response}},
      {"one byte", vtsim::fault{.kind = fault_kind::short_response, .length = 1}},
      {"over-long", vtsim::fault{.kind = fault_kind::long_response, .length = 40}},
      {"short data", vtsim::fault{.kind = fault_kind::short_data, .length = 1}},
      {"corrupted MAC", vtsim::fault{.kind = fault_kind::corrupt_mac}},
      {"delayed", vtsim::fault{.kind = fault_kind::delay, .delay = std::chrono::milliseconds(1)}},
      {"pulled before running", std::nullopt, false},
      {"pulled after running", std::nullopt, true},
  };
  return table;
}

// --- the card's files, by record ----------------------------------------------------------

// The record layout of the module's record files: header size, record size.
std::optional<std::pair<std::size_t, std::size_t>> records_of(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name == "ObjFileIdx") return std::pair<std::size_t, std::size_t>{36, 185};
  if (name == "keyObjects") return std::pair<std::size_t, std::size_t>{16, 187};
  if (name == "cmapfile") return std::pair<std::size_t, std::size_t>{0, 86};
  if (name == "contInfo") return std::pair<std::size_t, std::size_t>{0, 566};
  return std::nullopt;
}

// Every file, split into its header and records where it has them.
using regions = std::map<std::string, bytes>;
regions regions_of(const vtsim::token& card) {
  regions out;
  for (const auto& [path, content] : card.files()) {
    const auto layout = records_of(path);
    if (!layout) {
      out[path] = content;
      continue;
    }
    const auto [header, record] = *layout;
    auto piece = [&](std::size_t at, std::size_t n) {
      at = std::min(at, content.size());
      n = std::min(n, content.size() - at);
      return bytes(content.begin() + static_cast<std::ptrdiff_t>(at), content.begin() + static_cast<std::ptrdiff_t>(at + n));
    };
    if (header > 0) out[path + " header"] = piece(0, header);
    for (std::size_t at = header, i = 0; at < content.size(); at += record, ++i)
      out[path + " record " + std::to_string(i)] = piece(at, record);
  }
  return out;
}

// The regions that differ between two states (present in one only, or changed).
std::set<std::string> changed(const regions& before, const regions& after) {
  std::set<std::string> out;
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end() || it->second != v) out.insert(k);
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) out.insert(k);
  return out;
}

std::string listed(const std::set<std::string>& s) {
  std::string out;
  for (const auto& k : s) out += "\n    " + k;
  return out;
}

// --- the runs -----------------------------------------------------------------------------

class HostileCardTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() { base_ = make_base(); }
  static void TearDownTestSuite() { base_.reset(); }

  void SetUp() override { ASSERT_TRUE(base_ && base_->card); }
  void TearDown() override {
    module_environment::module->f->C_Finalize(nullptr);
    module_environment::module->m->M_CancelWaitForSlotEvent(1);
    vtsim::reset_all();
  }

  // A formatted token with the user PIN, a public and a private data object,
  // an AES key, an EC key pair and an RSA key pair.
  static std::unique_ptr<prepared> make_base() {
    auto out = std::make_unique<prepared>();
    CK_FUNCTION_LIST* f = module_environment::module->f;
    vtsim::reset_all();
    EXPECT_TRUE(vtsim::add_reader(READER_A));
    auto card = vtsim::token::create({});
    EXPECT_TRUE(vtsim::insert_card(READER_A, card));
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    format_with_user_pin(f, slot, "Hostile");
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_EQ(f->C_Login(h, CKU_USER, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
    CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
    for (tmpl t : {data_object("base public", false, "public value"), data_object("base private", true, "private value"),
                   tmpl()
                       .ulong(CKA_CLASS, CKO_SECRET_KEY)
                       .ulong(CKA_KEY_TYPE, CKK_AES)
                       .flag(CKA_TOKEN, true)
                       .text(CKA_LABEL, "base aes")
                       .bytes(CKA_VALUE, bytes(16, 0x11))}) {
      EXPECT_EQ(f->C_CreateObject(h, t.data(), t.size(), &o), CKR_OK);
    }
    CK_OBJECT_HANDLE pub = CK_INVALID_HANDLE, priv = CK_INVALID_HANDLE;
    {
      tmpl p = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS).text(CKA_LABEL, "base ec");
      tmpl s = tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true).text(CKA_LABEL, "base ec");
      CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
      EXPECT_EQ(f->C_GenerateKeyPair(h, &m, p.data(), p.size(), s.data(), s.size(), &pub, &priv), CKR_OK);
    }
    {
      tmpl p = tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).flag(CKA_ENCRYPT, true).text(CKA_LABEL, "base rsa");
      tmpl s = tmpl().flag(CKA_TOKEN, true).flag(CKA_DECRYPT, true).text(CKA_LABEL, "base rsa");
      CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
      EXPECT_EQ(f->C_GenerateKeyPair(h, &m, p.data(), p.size(), s.data(), s.size(), &pub, &priv), CKR_OK);
      CK_MECHANISM enc{CKM_RSA_PKCS, nullptr, 0};
      EXPECT_EQ(f->C_EncryptInit(h, &enc, pub), CKR_OK);
      CK_BYTE message[] = "a secret message";
      out->ciphertext.resize(128);
      CK_ULONG length = 128;
      EXPECT_EQ(f->C_Encrypt(h, message, sizeof message, out->ciphertext.data(), &length), CKR_OK);
      out->ciphertext.resize(length);
    }
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    out->card = card->copy();
    vtsim::reset_all();
    return out;
  }

  // A copy of the prepared card in reader A, the module initialised, and the
  // operation's session, login and preparation done.
  std::shared_ptr<vtsim::token> start(const operation& op, run_context& c) {
    CK_FUNCTION_LIST* f = module_environment::module->f;
    f->C_Finalize(nullptr);
    vtsim::reset_all();
    EXPECT_TRUE(vtsim::add_reader(READER_A));
    auto card = base_->card->copy();
    EXPECT_TRUE(vtsim::insert_card(READER_A, card));
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // No slot watcher: these runs watch no reader, and stopping one costs
    // a C_Finalize a tenth of a second.
    EXPECT_EQ(module_environment::module->m->M_CancelWaitForSlotEvent(0), CKR_OK);
    c = {f, 0, CK_INVALID_HANDLE, base_.get()};
    CK_ULONG n = 1;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, &c.slot, &n), CKR_OK);
    if (op.login != who::no_session) {
      EXPECT_EQ(f->C_OpenSession(c.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &c.h), CKR_OK);
    }
    if (op.login == who::user) {
      EXPECT_EQ(f->C_Login(c.h, CKU_USER, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
    }
    if (op.login == who::so) {
      EXPECT_EQ(f->C_Login(c.h, CKU_SO, utf8(SO_PIN), len(SO_PIN)), CKR_OK);
    }
    if (op.prepare) op.prepare(c);
    return card;
  }

  // The card checker over its own connection, with the user PIN.
  static checker::report check(const std::shared_ptr<vtsim::token>& card) {
    if (!vtsim::card_in(READER_A)) {
      EXPECT_TRUE(vtsim::insert_card(READER_A, card));
    }
    device_winscard* dev = device_registry().find_or_add(READER_A);
    EXPECT_NE(dev, nullptr);
    if (!dev) return {};
    EXPECT_EQ(dev->connect(), SCARD_S_SUCCESS);
    checker::report r = checker::check_token(dev, USER_PIN);
    dev->disconnect();
    unregister_device(dev);
    return r;
  }

  static inline std::unique_ptr<prepared> base_;
};

std::string problems(const checker::report& r) {
  std::string out;
  for (const auto& t : r.texts(checker::severity::problem)) out += "\n    " + t;
  return out;
}

TEST_P(HostileCardTest, EveryCommandOfTheCallAnsweredWithEveryFault) {
  const operation& op = operations()[GetParam()];
  run_context c;

  // The clean run: its card commands, its result and what it changes.
  auto card = start(op, c);
  ASSERT_FALSE(HasFailure());
  const regions before = regions_of(*card);
  card->set_tracing(true);
  card->clear_trace();
  ASSERT_EQ(op.call(c), CKR_OK) << op.name;
  card->set_tracing(false);
  std::vector<std::uint8_t> commands;
  for (const auto& e : card->trace()) commands.push_back(e.command.size() > 1 ? e.command[1] : 0);
  const regions clean = regions_of(*card);
  const std::set<std::string> written = changed(before, clean);
  ASSERT_FALSE(commands.empty()) << op.name << " sends no card command";

  for (std::size_t k = 0; k < commands.size(); ++k) {
    const std::uint8_t ins = commands[k];
    const auto skip = static_cast<unsigned>(std::count(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(k), ins));
    for (const hostile_answer& answer : answers()) {
      std::ostringstream where;
      where << op.name << ", command " << k << " (INS " << std::hex << int{ins} << std::dec << "), " << answer.name;
      SCOPED_TRACE(where.str());
      card = start(op, c);
      ASSERT_FALSE(HasFailure());
      if (answer.fault) {
        vtsim::fault f = *answer.fault;
        f.ins = ins;
        f.skip = skip;
        card->inject(f);
      } else {
        ASSERT_TRUE(vtsim::pull_card_during(READER_A, {.ins = ins, .skip = skip, .executed = answer.pulled_after_running}));
      }
      const CK_RV rv = op.call(c);
      card->clear_faults();
      const regions after = regions_of(*card);
      const std::set<std::string> touched = changed(before, after);
      // A card that says a value file is not there when the object goes is
      // believed: that is what the deletion wants (the file stays as a
      // left-over the next add into the record takes away).
      const bool believed_gone = answer.fault && answer.fault->status == 0x6A82 && ins == 0x43;
      if (rv == CKR_OK && !believed_gone) {
        // Nothing half done is reported as done. The freshness counters in
        // "cardcf" are a hint to other applications' caches, bumped after a
        // container changed: a card that refuses the bump does not undo a
        // key pair that is complete on it.
        std::set<std::string> done = touched, expected = written;
        done.erase("root/cardcf");
        expected.erase("root/cardcf");
        EXPECT_EQ(done, expected) << "changed:" << listed(touched) << "\n  a clean run changes:" << listed(written);
        if (op.deterministic) {
          EXPECT_TRUE(after == clean) << "a success that left other bytes than a clean run";
        }
      } else if (op.login != who::no_session) {
        // (A format rewrites the whole card: it has no "outside".)
        std::set<std::string> outside;
        std::set_difference(touched.begin(), touched.end(), written.begin(), written.end(),
                            std::inserter(outside, outside.begin()));
        EXPECT_TRUE(outside.empty()) << "a failed call (0x" << std::hex << rv << ") changed" << listed(outside);
      }
      // A failed format leaves a card to format again, not a layout.
      if (rv == CKR_OK || op.login != who::no_session) {
        c.f->C_Finalize(nullptr);
        const checker::report r = check(card);
        std::vector<std::string> found = r.texts(checker::severity::problem);
        if (rv != CKR_OK && op.subject) {
          const std::string quoted = std::string("\"") + op.subject + "\"";
          std::erase_if(found, [&](const std::string& t) { return t.find(quoted) != std::string::npos; });
        }
        EXPECT_TRUE(found.empty()) << "result 0x" << std::hex << rv << ", the checker found:" << problems(r);
      }
      if (HasFailure()) return;  // one broken run tells enough
    }
  }
}

std::string op_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string out;
  for (const char ch : std::string(operations()[info.param].name)) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Calls, HostileCardTest, ::testing::Range<std::size_t>(0, operations().size()), op_name);

}  // namespace
}  // namespace vt::test
