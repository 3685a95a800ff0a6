// Attempts on access and lifecycle through the module, as an attacker or a
// careless application would make them: each row one attempt with its exact
// answer, whether the card may hear of it, and what must hold afterwards
// (nothing written, no try spent, no secret byte handed out, module and card
// agreeing on who is logged in). Every row starts from a freshly formatted
// token with a read-write session and nobody logged in. What a logout or a
// destroy leaves of a running search is in search_api_test.cpp.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "objects_fixture.h"

namespace vt::test {
namespace {

// Whether the card may be asked anything while the attempt runs.
enum class card { may_be_asked, untouched, no_pin_proof, not_written };

// The commands that change a card's files or keys: CreateFile, DeleteFile,
// UpdateBinary, AsymGenKeypair, AsymImportPub, AsymImportPri.
constexpr std::uint8_t WRITING[] = {0x42, 0x43, 0x45, 0x81, 0x82, 0x83};

// Declared ahead so that the functions in attempt can take the fixture by reference.
class AccessAttack;

// One row. prepare runs before the card counters are cleared, so its traffic is not checked. run's
// result must equal expected, heard picks which exchange counts must be zero, and after runs last.
// name also becomes the test name.
struct attempt {
  const char* name;
  std::function<void(AccessAttack&)> prepare;  // may be empty
  std::function<CK_RV(AccessAttack&)> run;
  CK_RV expected;
  card heard;
  std::function<void(AccessAttack&)> after;  // may be empty
};

// Lets googletest print a row as its name instead of the struct's raw bytes.
void PrintTo(const attempt& a, std::ostream* os) { *os << a.name; }

// A PIN that no row manages to set. A login with it failing afterwards shows the old PIN stayed.
const std::string NEW_PIN = "fresh-pin-42";
// Every secret_key template gets this value, so the value search can tell its keys apart only by
// the flags.
const bytes KEY_VALUE = bytes(16, 0x42);
// read() fills out with this before each call. out still equal to it after a refused read shows
// that no byte was written.
const bytes UNTOUCHED = bytes(256, 0xEE);

// Each row gets a fresh fixture. The using-declarations make ObjectsTest's protected members
// public, so the free functions and row lambdas can reach them.
class AccessAttack : public ObjectsTest, public ::testing::WithParamInterface<attempt> {
 public:
  // ---- What the rows use ----------------------------------------------------
  using ObjectsTest::check_user_login, ObjectsTest::f, ObjectsTest::m, ObjectsTest::session, ObjectsTest::slot,
      ObjectsTest::token, ObjectsTest::update_session_state;
  using ObjectsTest::attribute, ObjectsTest::create, ObjectsTest::data_object, ObjectsTest::find,
      ObjectsTest::format_record, ObjectsTest::insert, ObjectsTest::of_class,
      ObjectsTest::login, ObjectsTest::open, ObjectsTest::rest_of_search, ObjectsTest::rsa_private_key,
      ObjectsTest::slot_list, ObjectsTest::state, ObjectsTest::text, ObjectsTest::token_info, ObjectsTest::user_login;

  // Lengths come from std::string::size, so every byte of both PINs is passed.
  CK_RV set_pin(CK_SESSION_HANDLE h, const std::string& old_pin, const std::string& new_pin) {
    return f->C_SetPIN(h, utf8(old_pin.c_str()), static_cast<CK_ULONG>(old_pin.size()), utf8(new_pin.c_str()),
                       static_cast<CK_ULONG>(new_pin.size()));
  }
  // A PIN given with its length: every byte of it counts, zero bytes too.
  static CK_UTF8CHAR_PTR bytes_of(const std::string& pin) { return utf8(pin.c_str()); }
  // Paired with bytes_of: the length comes from size(), not from a terminator, so a zero byte
  // inside the PIN is sent and counted.
  static CK_ULONG size_of(const std::string& pin) { return static_cast<CK_ULONG>(pin.size()); }

  // Reads the remaining tries through M_GetUserInfo. If the call fails, a test failure is recorded
  // and 0 from the zeroed struct is returned.
  CK_ULONG tries_left(CK_USER_TYPE who) {
    M_USER_INFO info{};
    EXPECT_EQ(m->M_GetUserInfo(slot, who, &info), CKR_OK);
    return info.ulRemainingRetries;
  }
  // The counts must still equal the fixture format's 10 and 15, which shows no failed PIN
  // verification was spent.
  void tries_untouched() {
    EXPECT_EQ(tries_left(CKU_USER), user_tries);
    EXPECT_EQ(tries_left(CKU_SO), so_tries);
  }

  // After C_Finalize: initialised again, the token found and a session open.
  void reinitialise() {
    // Finalising voids the old slot ID and session handle, so both are fetched again.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    slot = only_slot();
    session = open(slot);
  }

  // Module and card agree that nobody is logged in, and the user can log in.
  void nobody_logged_in_anywhere() {
    // A refused logout and a working user login complete the picture: nobody is logged in, yet the
    // user PIN is neither changed nor blocked.
    EXPECT_EQ(state(session), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(check_user_login(session), CKR_SESSION_READ_ONLY) << "the card holds no PIN verified";
    EXPECT_EQ(f->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(login(session, CKU_USER, USER_PIN), CKR_OK);
    EXPECT_EQ(state(session), CKS_RW_USER_FUNCTIONS);
  }

  // Reads one attribute into a buffer that starts as UNTOUCHED.
  CK_RV read(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    // out is reset on every call and offers 256 bytes.
    out = UNTOUCHED;
    CK_ATTRIBUTE a{type, out.data(), static_cast<CK_ULONG>(out.size())};
    return f->C_GetAttributeValue(h, o, &a, 1);
  }

  // A running search over two public session data objects labelled "pair".
  void search_started() {
    // Two public session objects share the label, and the search is left open. search_intact later
    // requires both still to be returned, so a refused call must not consume or end the search.
    targets = {create(data_object("pair", "1", false)), create(data_object("pair", "2", false))};
    search_template.append(tmpl().text(CKA_LABEL, "pair"));
    ASSERT_EQ(f->C_FindObjectsInit(session, search_template.data(), search_template.size()), CKR_OK);
  }
  void search_intact() { EXPECT_EQ(rest_of_search(session), targets); }

  // An AES session key with the fixed KEY_VALUE. Only the sensitive and extractable flags vary
  // between callers.
  static tmpl secret_key(bool sensitive, bool extractable) {
    return tmpl()
        .ulong(CKA_CLASS, CKO_SECRET_KEY)
        .ulong(CKA_KEY_TYPE, CKK_AES)
        .flag(CKA_SENSITIVE, sensitive)
        .flag(CKA_EXTRACTABLE, extractable)
        .flag(CKA_ENCRYPT, true)
        .bytes(CKA_VALUE, KEY_VALUE);
  }

  // A token key pair of the card in container `name`, its public key's
  // point kept in `out`.
  void pair_in(const std::string& name) {
    // Logs in the user and generates a P-256 pair on the token into container name. The public
    // point is read straight away into out, so that container_keeps can show a later attempt did
    // not replace the pair.
    user_login();
    tmpl pub = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS).text(CKA_CONTAINER_NAME, name);
    tmpl priv = tmpl().flag(CKA_TOKEN, true);
    CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE p = 0, q = 0;
    ASSERT_EQ(f->C_GenerateKeyPair(session, &gen, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q), CKR_OK);
    out = attribute(p, CKA_EC_POINT);
  }
  // A token EC public key stored by itself in container `name`.
  void public_key_alone_in(const std::string& name) {
    // Logs in the user and stores a P-256 public key on the token with CKA_ID 0x53. out is set to
    // EC_POINT_DER because container_keeps compares it with the point as read back.
    user_login();
    create(tmpl()
               .ulong(CKA_CLASS, CKO_PUBLIC_KEY)
               .flag(CKA_TOKEN, true)
               .bytes(CKA_EC_PARAMS, P256_PARAMS)
               .bytes(CKA_EC_POINT, EC_POINT)
               .bytes(CKA_ID, {0x53})
               .text(CKA_CONTAINER_NAME, name));
    out = EC_POINT_DER;
  }
  // Read from the card anew: container `name` holds what `out` says, a
  // public key with that point and, when `with_private`, its private key.
  void container_keeps(const std::string& name, bool with_private) {
    // Reloads from the card first, so the check sees what the card holds and not the module's
    // cached list. Exactly one public key must remain in the container.
    ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
    const auto in = [&](CK_OBJECT_CLASS cls) {
      return find(tmpl().ulong(CKA_CLASS, cls).text(CKA_CONTAINER_NAME, name));
    };
    const auto publics = in(CKO_PUBLIC_KEY);
    ASSERT_EQ(publics.size(), 1u);
    EXPECT_EQ(attribute(publics[0], CKA_EC_POINT), out) << "the key on the card is the one made first";
    EXPECT_EQ(in(CKO_PRIVATE_KEY).size(), with_private ? 1u : 0u);
  }
  // A token X.509 certificate with CKA_ID 0x54 and CKA_TRUSTED set, used both for the refusal to
  // the user and for the creation by the SO.
  static tmpl trusted_certificate() {
    return tmpl()
        .ulong(CKA_CLASS, CKO_CERTIFICATE)
        .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .flag(CKA_TOKEN, true)
        .bytes(CKA_SUBJECT, CERT_SUBJECT)
        .bytes(CKA_VALUE, CERT_DER)
        .bytes(CKA_ID, {0x54})
        .flag(CKA_TRUSTED, true);
  }

  // What the format of the fixture gives.
  static constexpr CK_ULONG user_tries = 10, so_tries = 15;

  // State a row's prepare, run and after steps share. out is written by read, pair_in and
  // public_key_alone_in; count receives counts from calls that return one.
  CK_SESSION_HANDLE other = 0;            // a second session, where a row needs one
  std::vector<CK_OBJECT_HANDLE> targets;  // the objects a row aims at
  tmpl search_template;                   // a row's search: empty until the row fills it
  bytes out;
  CK_ULONG count = 0;
};

// Builds a mechanism by value. Without a parameter it has a null pointer and length 0.
CK_MECHANISM mechanism(CK_MECHANISM_TYPE type, CK_VOID_PTR parameter = nullptr, CK_ULONG length = 0) {
  return {type, parameter, length};
}

// After C_Finalize, before C_Initialize again.
void finalized(AccessAttack& t) { ASSERT_EQ(t.f->C_Finalize(nullptr), CKR_OK); }

// Still formatted with its PINs, and no try spent.
void token_unchanged(AccessAttack& t) {
  // Starts the library again first, since the row finalised it. The label, the untouched tries and
  // a working user login show the token was neither wiped nor re-PINned.
  t.reinitialise();
  t.tries_untouched();
  EXPECT_EQ(trimmed(t.token_info(t.slot).label), "Test token");
  EXPECT_EQ(t.login(t.session, CKU_USER, USER_PIN), CKR_OK);
}

// A prepare step: only the user logged in.
void user(AccessAttack& t) { t.user_login(); }
// The row's target: a session AES key that gives its value away anyway.
void aes_key(AccessAttack& t) {
  // Logs in the user and makes a key that is neither sensitive nor non-extractable, so any refusal
  // comes from the mechanism parameter and not from the key.
  t.user_login();
  t.targets = {t.create(AccessAttack::secret_key(false, true))};
}
// A prepare step: the SO logged in with the right PIN.
void so(AccessAttack& t) { ASSERT_EQ(t.login(t.session, CKU_SO, SO_PIN), CKR_OK); }

// seven and thirty_three have 7 and 33 bytes, just outside the lengths the rows accept. with_zero
// gets its length of 12 explicitly, so the zero byte in the middle stays part of the string.
const std::string seven = "1234567", thirty_three(33, 'p'), with_zero("fresh\0pin-42", 12);

// clang-format off
const std::vector<attempt>& attempts() {
  // Built once on first use and kept for the process. The instantiation reads the rows at
  // registration, and each lambda takes the fixture as its argument, not by capture.
  static const std::vector<attempt> rows = {
    // ---- Nothing runs before C_Initialize or after C_Finalize ------------
    {"InitTokenWithTheSoPinAfterFinalize", finalized,
     [](AccessAttack& t) {
       // The label is padded before C_InitToken, which reads a fixed-length label. The call must
       // be refused before it touches the card.
       const std::string label = padded("Wiped");
       return t.f->C_InitToken(t.slot, utf8(SO_PIN), len(SO_PIN), utf8(label.c_str()));
     },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, token_unchanged},
    {"InitTokenWithAWrongSoPinAfterFinalize", finalized,
     [](AccessAttack& t) {
       const std::string label = padded("Wiped");
       // The same refusal with a wrong SO PIN: the module answers before any PIN check, so no SO
       // try is spent.
       return t.f->C_InitToken(t.slot, utf8("wrong-so-pin"), 12, utf8(label.c_str()));
     },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, token_unchanged},
    {"LoginAfterFinalize", finalized, [](AccessAttack& t) { return t.login(t.session, CKU_USER, "wrong-pin"); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, token_unchanged},
    {"GetTokenInfoAfterFinalize", finalized,
     [](AccessAttack& t) { CK_TOKEN_INFO i{}; return t.f->C_GetTokenInfo(t.slot, &i); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"GetSlotInfoAfterFinalize", finalized,
     [](AccessAttack& t) { CK_SLOT_INFO i{}; return t.f->C_GetSlotInfo(t.slot, &i); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"GetMechanismListAfterFinalize", finalized,
     [](AccessAttack& t) { return t.f->C_GetMechanismList(t.slot, nullptr, &t.count); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"GetMechanismInfoAfterFinalize", finalized,
     [](AccessAttack& t) { CK_MECHANISM_INFO i{}; return t.f->C_GetMechanismInfo(t.slot, CKM_AES_CBC, &i); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"CloseAllSessionsAfterFinalize", finalized, [](AccessAttack& t) { return t.f->C_CloseAllSessions(t.slot); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"GetUserInfoAfterFinalize", finalized,
     [](AccessAttack& t) { M_USER_INFO i{}; return t.m->M_GetUserInfo(t.slot, CKU_SO, &i); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},
    {"FormatTokenAfterFinalize", finalized,
     [](AccessAttack& t) { M_FORMAT_INFO r = AccessAttack::format_record(); return t.m->M_FormatToken(t.session, &r); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, token_unchanged},
    {"CancelWaitForSlotEventAfterFinalize", finalized,
     [](AccessAttack& t) { return t.m->M_CancelWaitForSlotEvent(1); },
     CKR_CRYPTOKI_NOT_INITIALIZED, card::untouched, {}},

    // ---- The containers' writers need the user ----------------------------
    {"CreateContainerWithoutLogin", {}, [](AccessAttack& t) { return t.m->M_CreateContainer(t.session, "c0"); },
     CKR_USER_NOT_LOGGED_IN, card::untouched, {}},
    {"CreateContainerAsSo", so, [](AccessAttack& t) { return t.m->M_CreateContainer(t.session, "c0"); },
     CKR_USER_NOT_LOGGED_IN, card::untouched, {}},
    {"CreateContainerInAReadOnlyUserSession",
     [](AccessAttack& t) { t.other = t.open(t.slot, false); t.user_login(); },
     [](AccessAttack& t) { return t.m->M_CreateContainer(t.other, "c0"); },
     CKR_SESSION_READ_ONLY, card::untouched, {}},
    {"DeleteContainerWithoutLogin",
     [](AccessAttack& t) {
       // The user makes container c0 and logs out, so the delete is tried with nobody logged in.
       t.user_login();
       ASSERT_EQ(t.m->M_CreateContainer(t.session, "c0"), CKR_OK);
       ASSERT_EQ(t.f->C_Logout(t.session), CKR_OK);
     },
     [](AccessAttack& t) { return t.m->M_DeleteContainer(t.session, "c0"); },
     CKR_USER_NOT_LOGGED_IN, card::untouched,
     [](AccessAttack& t) {
       // A null buffer asks only for the length of the container list. The expected length is that
       // of a list still naming c0.
       CK_ULONG length = 0;
       ASSERT_EQ(t.m->M_EnumContainer(t.session, nullptr, &length), CKR_OK);
       EXPECT_EQ(length, 3u) << "the container is still there";
     }},

    // ---- A held key place is never written over ---------------------------
    {"GenerateAPairIntoAPlaceThatHoldsOne", [](AccessAttack& t) { t.pair_in("held"); },
     [](AccessAttack& t) {
       // The same request pair_in made, aimed at the container that already holds a pair. It must
       // be refused before any writing command reaches the card, and the old pair and point must
       // stay.
       tmpl pub = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS).text(CKA_CONTAINER_NAME, "held");
       tmpl priv = tmpl().flag(CKA_TOKEN, true);
       CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
       CK_OBJECT_HANDLE p = 0, q = 0;
       return t.f->C_GenerateKeyPair(t.session, &gen, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q);
     },
     CKR_TEMPLATE_INCONSISTENT, card::not_written, [](AccessAttack& t) { t.container_keeps("held", true); }},
    {"GenerateAPairOverAPublicKeyStoredAlone", [](AccessAttack& t) { t.public_key_alone_in("held"); },
     [](AccessAttack& t) {
       // An RSA pair with CKA_KEY_SPEC 2 aimed at a container holding only an EC public key. It is
       // refused, and the container still holds no private key afterwards.
       tmpl pub = tmpl()
                      .flag(CKA_TOKEN, true)
                      .ulong(CKA_MODULUS_BITS, 1024)
                      .text(CKA_CONTAINER_NAME, "held")
                      .ulong(CKA_KEY_SPEC, 2);
       tmpl priv = tmpl().flag(CKA_TOKEN, true);
       CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
       CK_OBJECT_HANDLE p = 0, q = 0;
       return t.f->C_GenerateKeyPair(t.session, &gen, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q);
     },
     CKR_TEMPLATE_INCONSISTENT, card::not_written, [](AccessAttack& t) { t.container_keeps("held", false); }},
    {"CreateAPublicKeyInThePlaceOfAPairsPublicKey", [](AccessAttack& t) { t.pair_in("held"); },
     [](AccessAttack& t) {
       // A second public key in the pair's container. It is refused, and the pair stays intact.
       tmpl key = tmpl()
                      .ulong(CKA_CLASS, CKO_PUBLIC_KEY)
                      .flag(CKA_TOKEN, true)
                      .bytes(CKA_EC_PARAMS, P256_PARAMS)
                      .bytes(CKA_EC_POINT, EC_POINT)
                      .text(CKA_CONTAINER_NAME, "held");
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, key.data(), key.size(), &h);
     },
     CKR_TEMPLATE_INCONSISTENT, card::not_written, [](AccessAttack& t) { t.container_keeps("held", true); }},
    {"CreateAPrivateKeyOverAnotherPublicKeyStoredAlone", [](AccessAttack& t) { t.public_key_alone_in("held"); },
     [](AccessAttack& t) {
       // An RSA private key aimed at the container that holds a lone public key. It is refused, so
       // no private key appears there.
       tmpl key = AccessAttack::rsa_private_key({0x52});
       key.text(CKA_CONTAINER_NAME, "held");
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, key.data(), key.size(), &h);
     },
     CKR_TEMPLATE_INCONSISTENT, card::not_written, [](AccessAttack& t) { t.container_keeps("held", false); }},
    // Its metadata could not be written: refused before its key goes to the card.
    {"CreateAKeyNamedIntoAContainerWithoutAnId",
     [](AccessAttack& t) {
       t.user_login();
       (void)t.find(AccessAttack::of_class(CKO_PRIVATE_KEY));  // the first load of the containers lays them out
     },
     [](AccessAttack& t) {
       // The template names a container but carries no CKA_ID.
       tmpl key = tmpl()
                      .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
                      .ulong(CKA_KEY_TYPE, CKK_RSA)
                      .flag(CKA_TOKEN, true)
                      .bytes(CKA_MODULUS, RSA_N)
                      .bytes(CKA_PUBLIC_EXPONENT, RSA_E)
                      .bytes(CKA_PRIVATE_EXPONENT, RSA_D)
                      .text(CKA_CONTAINER_NAME, "named");
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, key.data(), key.size(), &h);
     },
     CKR_ATTRIBUTE_TYPE_INVALID, card::not_written, {}},
    {"CreateAContainerWithTheNameOfOneThatHoldsAPair", [](AccessAttack& t) { t.pair_in("held"); },
     [](AccessAttack& t) { return t.m->M_CreateContainer(t.session, "held"); },
     VR_CONTAINER_EXISTS, card::not_written, [](AccessAttack& t) { t.container_keeps("held", true); }},

    // ---- Only the security officer makes an object trusted ----------------
    {"CreateATrustedCertificateAsTheUser", user,
     [](AccessAttack& t) {
       // The user may not create a certificate marked CKA_TRUSTED. after checks that no
       // certificate exists at all, not even one without the mark.
       tmpl cert = AccessAttack::trusted_certificate();
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, cert.data(), cert.size(), &h);
     },
     CKR_TEMPLATE_INCONSISTENT, card::untouched,
     [](AccessAttack& t) { EXPECT_TRUE(t.find(AccessAttack::of_class(CKO_CERTIFICATE)).empty()); }},
    {"CreateATrustedDataObjectInAPublicSession", {},
     [](AccessAttack& t) {
       // A data object marked CKA_TRUSTED from a session where nobody is logged in is refused
       // without the card being asked.
       tmpl data = AccessAttack::data_object("trusted", "v", false).flag(CKA_TRUSTED, true);
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, data.data(), data.size(), &h);
     },
     CKR_TEMPLATE_INCONSISTENT, card::untouched, {}},
    {"CopyAnObjectIntoATrustedOne",
     [](AccessAttack& t) { t.user_login(); t.targets = {t.create(AccessAttack::data_object("plain", "v", false))}; },
     [](AccessAttack& t) {
       // The copy template holds only CKA_TRUSTED. Setting it through C_CopyObject is refused like
       // setting it at creation.
       tmpl trusted = tmpl().flag(CKA_TRUSTED, true);
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CopyObject(t.session, t.targets[0], trusted.data(), trusted.size(), &h);
     },
     CKR_TEMPLATE_INCONSISTENT, card::untouched, {}},
    {"GenerateATrustedPrivateKey", user,
     [](AccessAttack& t) {
       // The mark on the private half of a generated pair is refused before generation starts, so
       // the card is not asked.
       tmpl pub = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS);
       tmpl priv = tmpl().flag(CKA_TOKEN, true).flag(CKA_TRUSTED, true);
       CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
       CK_OBJECT_HANDLE p = 0, q = 0;
       return t.f->C_GenerateKeyPair(t.session, &gen, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q);
     },
     CKR_TEMPLATE_INCONSISTENT, card::untouched, {}},
    // The one who may: the mark is kept on the card.
    {"CreateATrustedCertificateAsTheSo", so,
     [](AccessAttack& t) {
       tmpl cert = AccessAttack::trusted_certificate();
       CK_OBJECT_HANDLE h = 0;
       return t.f->C_CreateObject(t.session, cert.data(), cert.size(), &h);
     },
     CKR_OK, card::may_be_asked,
     [](AccessAttack& t) {
       // Reloads from the card, so the single certificate's CKA_TRUSTED reads back as one byte,
       // CK_TRUE, from what the card stored.
       ASSERT_EQ(t.m->M_ReloadObjects(t.session), CKR_OK);
       const auto certs = t.find(AccessAttack::of_class(CKO_CERTIFICATE));
       ASSERT_EQ(certs.size(), 1u);
       EXPECT_EQ(t.attribute(certs[0], CKA_TRUSTED), bytes{CK_TRUE});
     }},
    // What the SO trusted stays what the SO saw: a user's copy cannot carry
    // the mark onto bytes of the user's own.
    {"CopyTheSosTrustedCertificateWithAValueOfOnesOwn",
     [](AccessAttack& t) {
       // The SO creates the marked certificate and logs out, then the user logs in, so the copy
       // below is tried by the user.
       so(t);
       tmpl cert = AccessAttack::trusted_certificate();
       CK_OBJECT_HANDLE h = 0;
       ASSERT_EQ(t.f->C_CreateObject(t.session, cert.data(), cert.size(), &h), CKR_OK);
       ASSERT_EQ(t.f->C_Logout(t.session), CKR_OK);
       t.user_login();
       t.targets = t.find(AccessAttack::of_class(CKO_CERTIFICATE));  // read again at the login
       ASSERT_EQ(t.targets.size(), 1u);
     },
     [](AccessAttack& t) {
       // Tries the copy as a session object, then as a token object. Any answer other than
       // CKR_ATTRIBUTE_READ_ONLY is returned at once, so the first copy that gets through fails
       // the row. after checks that the certificate list is unchanged.
       for (const bool on_token : {false, true}) {
         tmpl forged = tmpl().flag(CKA_TOKEN, on_token).bytes(CKA_VALUE, bytes(300, 0x30)).bytes(CKA_ID, {0x66});
         CK_OBJECT_HANDLE h = 0;
         if (const CK_RV rv = t.f->C_CopyObject(t.session, t.targets[0], forged.data(), forged.size(), &h);
             rv != CKR_ATTRIBUTE_READ_ONLY)
           return rv;
       }
       return CK_RV{CKR_ATTRIBUTE_READ_ONLY};
     },
     CKR_ATTRIBUTE_READ_ONLY, card::not_written,
     [](AccessAttack& t) { EXPECT_EQ(t.find(AccessAttack::of_class(CKO_CERTIFICATE)), t.targets); }},

    // ---- PINs are their bytes, whole; new ones are judged before the card -
    {"LoginWithTheUserPinAndMoreAfterAZeroByte", {},
     [](AccessAttack& t) {
       // The user PIN followed by a zero byte and "xyz"; the 4-byte literal needs an explicit
       // count because it holds a zero. The PIN must be refused without any VERIFY_PIN exchange,
       // leaving the tries and the public state unchanged.
       const std::string pin = std::string(USER_PIN) + std::string("\0xyz", 4);
       return t.f->C_Login(t.session, CKU_USER, AccessAttack::bytes_of(pin), AccessAttack::size_of(pin));
     },
     CKR_PIN_INCORRECT, card::no_pin_proof,
     [](AccessAttack& t) { t.tries_untouched(); EXPECT_EQ(t.state(t.session), CKS_RW_PUBLIC_SESSION); }},
    {"UnblockWithTheSoPinAndMoreAfterAZeroByte", {},
     [](AccessAttack& t) {
       // The same zero-byte extension on the SO PIN given to unblock, refused before the card is
       // asked. The user PIN stays as it was.
       const std::string so_pin = std::string(SO_PIN) + std::string("\0xyz", 4);
       return t.m->M_UnblockUserPin(t.session, AccessAttack::bytes_of(so_pin), AccessAttack::size_of(so_pin),
                                    AccessAttack::bytes_of(NEW_PIN), AccessAttack::size_of(NEW_PIN));
     },
     CKR_PIN_INCORRECT, card::untouched,
     [](AccessAttack& t) {
       t.tries_untouched();
       // NEW_PIN failing here shows that the refused unblock did not install it.
       EXPECT_EQ(t.login(t.session, CKU_USER, NEW_PIN.c_str()), CKR_PIN_INCORRECT) << "the user PIN stayed";
     }},
    {"InitPinShorterThanTheMinimum", so,
     [](AccessAttack& t) { return t.f->C_InitPIN(t.session, AccessAttack::bytes_of(seven), 7); },
     CKR_PIN_LEN_RANGE, card::untouched, {}},
    {"InitPinLongerThanTheMaximum", so,
     [](AccessAttack& t) { return t.f->C_InitPIN(t.session, AccessAttack::bytes_of(thirty_three), 33); },
     CKR_PIN_LEN_RANGE, card::untouched, {}},
    {"InitPinWithAZeroByte", so,
     [](AccessAttack& t) { return t.f->C_InitPIN(t.session, AccessAttack::bytes_of(with_zero), 12); },
     CKR_PIN_INVALID, card::untouched, {}},
    {"SetPinToAPinShorterThanTheMinimum", {}, [](AccessAttack& t) { return t.set_pin(t.session, USER_PIN, seven); },
     CKR_PIN_LEN_RANGE, card::untouched, {}},
    {"SetPinToAPinWithAZeroByte", {}, [](AccessAttack& t) { return t.set_pin(t.session, USER_PIN, with_zero); },
     CKR_PIN_INVALID, card::untouched, {}},
    {"UnblockToAPinShorterThanTheMinimum", {},
     [](AccessAttack& t) {
       // With the right SO PIN, a new PIN of 7 bytes is still refused on its length before the
       // card is asked.
       return t.m->M_UnblockUserPin(t.session, utf8(SO_PIN), len(SO_PIN), AccessAttack::bytes_of(seven), 7);
     },
     CKR_PIN_LEN_RANGE, card::untouched, {}},
    {"RemoteUnblockToAOneBytePin", {},
     [](AccessAttack& t) {
       CK_BYTE code[16] = {};
       // The refusal comes from the one-byte PIN. The card is not asked, so the unblock code is
       // never checked.
       return t.m->M_RemoteUnblockPin(t.session, code, sizeof code, utf8("1"), 1);
     },
     CKR_PIN_LEN_RANGE, card::untouched, {}},
    {"InitTokenWithAnSoPinShorterThanTheMinimum",
     [](AccessAttack& t) { ASSERT_EQ(t.f->C_CloseAllSessions(t.slot), CKR_OK); },
     [](AccessAttack& t) {
       // All sessions were closed in prepare, so only the SO PIN's length can cause the refusal.
       // No SO try is spent.
       const std::string label = padded("Wiped");
       return t.f->C_InitToken(t.slot, AccessAttack::bytes_of(seven), 7, utf8(label.c_str()));
     },
     CKR_PIN_LEN_RANGE, card::untouched, [](AccessAttack& t) { t.tries_untouched(); }},

    // ---- A PIN command that fails leaves module and card agreeing ----------
    {"SetPinWithAWrongOldUserPin", user,
     [](AccessAttack& t) { return t.set_pin(t.session, "wrong-user-pin", NEW_PIN); },
     CKR_PIN_INCORRECT, card::may_be_asked, [](AccessAttack& t) { t.nobody_logged_in_anywhere(); }},
    {"SetPinWithAWrongOldSoPin", so,
     [](AccessAttack& t) { return t.set_pin(t.session, "wrong-so-pin", NEW_PIN); },
     CKR_PIN_INCORRECT, card::may_be_asked,
     [](AccessAttack& t) {
       // After the check, which logs in the user, a logout and an SO login with the old SO PIN
       // show that the SO PIN was not changed.
       t.nobody_logged_in_anywhere();
       ASSERT_EQ(t.f->C_Logout(t.session), CKR_OK);
       EXPECT_EQ(t.login(t.session, CKU_SO, SO_PIN), CKR_OK);
     }},
    {"ContextSpecificLoginWithAWrongPin", user,
     [](AccessAttack& t) { return t.login(t.session, CKU_CONTEXT_SPECIFIC, "wrong-user-pin"); },
     CKR_PIN_INCORRECT, card::may_be_asked, [](AccessAttack& t) { t.nobody_logged_in_anywhere(); }},

    // ---- Searches -----------------------------------------------------------
    {"FindObjectsWithoutAHandleArray", [](AccessAttack& t) { t.search_started(); },
     [](AccessAttack& t) { return t.f->C_FindObjects(t.session, nullptr, 2, &t.count); },
     CKR_ARGUMENTS_BAD, card::untouched, [](AccessAttack& t) { t.search_intact(); }},
    {"FindObjectsWithoutACount", [](AccessAttack& t) { t.search_started(); },
     [](AccessAttack& t) { CK_OBJECT_HANDLE h[2]; return t.f->C_FindObjects(t.session, h, 2, nullptr); },
     CKR_ARGUMENTS_BAD, card::untouched, [](AccessAttack& t) { t.search_intact(); }},
    {"FindObjectsInitWithANullTemplateOfOneEntry", [](AccessAttack& t) { t.search_started(); },
     [](AccessAttack& t) { return t.f->C_FindObjectsInit(t.session, nullptr, 1); },
     CKR_ARGUMENTS_BAD, card::untouched, [](AccessAttack& t) { t.search_intact(); }},
    {"ASecondFindObjectsInit", [](AccessAttack& t) { t.search_started(); },
     [](AccessAttack& t) {
       // An empty template would match every object. The second init is refused and leaves the
       // first search running as it was.
       tmpl all;
       return t.f->C_FindObjectsInit(t.session, all.data(), all.size());
     },
     CKR_OPERATION_ACTIVE, card::untouched, [](AccessAttack& t) { t.search_intact(); }},
    // Only the key that gives its value away anyway may match it.
    {"SearchForTheValueOfSensitiveKeys",
     [](AccessAttack& t) {
       // Three keys share KEY_VALUE. The sensitive key and the non-extractable key must not match
       // a search on the value, so only the third, the only entry in targets, may be returned.
       t.user_login();
       t.create(AccessAttack::secret_key(true, true));
       t.create(AccessAttack::secret_key(false, false));
       t.targets = {t.create(AccessAttack::secret_key(false, true))};
       t.search_template.append(tmpl().bytes(CKA_VALUE, KEY_VALUE));
     },
     [](AccessAttack& t) {
       return t.f->C_FindObjectsInit(t.session, t.search_template.data(), t.search_template.size());
     },
     CKR_OK, card::may_be_asked, [](AccessAttack& t) { t.search_intact(); }},
    {"SearchForThePrivateExponentOfASensitiveKey",
     [](AccessAttack& t) {
       // A sensitive session RSA private key. A search on its private exponent starts but must
       // return nothing.
       t.user_login();
       tmpl key = AccessAttack::rsa_private_key({0x51});
       key.flag(CKA_TOKEN, false).flag(CKA_SENSITIVE, true);
       t.create(key);
       t.search_template.append(tmpl().ulong(CKA_CLASS, CKO_PRIVATE_KEY).bytes(CKA_PRIVATE_EXPONENT, RSA_D));
     },
     [](AccessAttack& t) {
       return t.f->C_FindObjectsInit(t.session, t.search_template.data(), t.search_template.size());
     },
     CKR_OK, card::may_be_asked, [](AccessAttack& t) { EXPECT_TRUE(t.rest_of_search(t.session).empty()); }},

    // ---- CBC takes the caller's IV of one block ----------------------------
    {"AesCbcWithoutAnIv", aes_key,
     [](AccessAttack& t) {
       CK_MECHANISM m = mechanism(CKM_AES_CBC);
       // CBC with no parameter at all is refused at init instead of using a made-up IV.
       return t.f->C_EncryptInit(t.session, &m, t.targets[0]);
     },
     CKR_MECHANISM_PARAM_INVALID, card::untouched, {}},
    {"AesCbcPadWithAnIvOfNoBytes", aes_key,
     [](AccessAttack& t) {
       CK_BYTE iv[16] = {};
       // The IV pointer is set but its length is 0, which is refused like a missing IV, here on
       // the decrypt side.
       CK_MECHANISM m = mechanism(CKM_AES_CBC_PAD, iv, 0);
       return t.f->C_DecryptInit(t.session, &m, t.targets[0]);
     },
     CKR_MECHANISM_PARAM_INVALID, card::untouched, {}},

    // ---- Refused already: reading, seeing and changing what the level may not
    {"ReadTheValueOfASensitiveKey",
     [](AccessAttack& t) { t.user_login(); t.targets = {t.create(AccessAttack::secret_key(true, true))}; },
     [](AccessAttack& t) { return t.read(t.session, t.targets[0], CKA_VALUE); },
     CKR_ATTRIBUTE_SENSITIVE, card::untouched, [](AccessAttack& t) { EXPECT_EQ(t.out, UNTOUCHED); }},
    // The token drops to nobody without a logout (the object stays in the
    // list): its handle is what a guesser would try.
    {"ReadAPrivateObjectWithoutLogin",
     [](AccessAttack& t) {
       // The user creates a private data object; then the token's state is dropped to nobody
       // without a logout, so the object's handle is still at hand.
       t.user_login();
       t.targets = {t.create(AccessAttack::data_object("private", "the secret", false, true))};
       ASSERT_EQ(t.update_session_state(t.session, 2), CKR_OK);
     },
     [](AccessAttack& t) { return t.read(t.session, t.targets[0], CKA_VALUE); },
     CKR_OBJECT_HANDLE_INVALID, card::untouched, [](AccessAttack& t) { EXPECT_EQ(t.out, UNTOUCHED); }},
    {"DestroyATokenObjectFromAReadOnlySession",
     [](AccessAttack& t) {
       // The token object is created through the read-write session, and a second, read-only
       // session is opened for the destroy.
       t.targets = {t.create(AccessAttack::data_object("public", "v"))};
       t.other = t.open(t.slot, false);
     },
     [](AccessAttack& t) { return t.f->C_DestroyObject(t.other, t.targets[0]); },
     CKR_SESSION_READ_ONLY, card::untouched,
     [](AccessAttack& t) { EXPECT_EQ(t.read(t.session, t.targets[0], CKA_VALUE), CKR_OK); }},
    {"RelabelATokenObjectFromAReadOnlySession",
     [](AccessAttack& t) {
       t.targets = {t.create(AccessAttack::data_object("public", "v"))};
       t.other = t.open(t.slot, false);
     },
     [](AccessAttack& t) {
       // The label change is tried from the read-only session and refused as
       // CKR_ATTRIBUTE_READ_ONLY. The label must stay "public".
       tmpl label = tmpl().text(CKA_LABEL, "renamed");
       return t.f->C_SetAttributeValue(t.other, t.targets[0], label.data(), label.size());
     },
     CKR_ATTRIBUTE_READ_ONLY, card::untouched,
     [](AccessAttack& t) { EXPECT_EQ(t.text(t.targets[0], CKA_LABEL), "public"); }},
    // A handle from another token's list means nothing here.
    {"ReadAndDestroyAnObjectOfAnotherToken",
     [](AccessAttack& t) {
       // A second reader is inserted, then the library is finalised and started again so that both
       // slots are listed. Slot order is not fixed, so the fixture token is picked by its label,
       // and the object is created through the session on the other token.
       t.insert(READER_B);
       finalized(t);  // the readers are listed anew
       ASSERT_EQ(t.f->C_Initialize(nullptr), CKR_OK);
       const std::vector<CK_SLOT_ID> slots = t.slot_list();
       ASSERT_EQ(slots.size(), 2u);
       const bool a_first = trimmed(t.token_info(slots[0]).label) == "Test token";
       t.slot = a_first ? slots[0] : slots[1];
       t.session = t.open(t.slot);
       t.other = t.open(a_first ? slots[1] : slots[0]);
       t.targets = {t.create(AccessAttack::data_object("elsewhere", "v", false), t.other)};
     },
     [](AccessAttack& t) {
       // The destroy result is kept and returned after the read, so both refusals are checked in
       // one row.
       const CK_RV rv = t.f->C_DestroyObject(t.session, t.targets[0]);
       EXPECT_EQ(t.read(t.session, t.targets[0], CKA_VALUE), CKR_OBJECT_HANDLE_INVALID);
       return rv;
     },
     CKR_OBJECT_HANDLE_INVALID, card::may_be_asked,
     [](AccessAttack& t) { EXPECT_EQ(t.read(t.other, t.targets[0], CKA_VALUE), CKR_OK) << "still there"; }},
  };
  return rows;
}
// clang-format on

TEST_P(AccessAttack, IsRefusedAsItShouldBe) {
  // The row's own failures stop it before the counters are cleared. Clearing after prepare means
  // only run's exchanges are judged.
  const attempt& a = GetParam();
  if (a.prepare) a.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  token->clear_counters();
  EXPECT_EQ(a.run(*this), a.expected);
  switch (a.heard) {
    case card::may_be_asked: break;
    case card::untouched: EXPECT_EQ(token->exchanges(), 0u) << "no command reached the card"; break;
    case card::no_pin_proof: EXPECT_EQ(token->exchanges(ins::VERIFY_PIN), 0u) << "no PIN was tried"; break;
    case card::not_written:
      // Each writing instruction is checked on its own. The unary plus turns the byte into an int,
      // so the message shows a number instead of a character.
      for (const std::uint8_t writing : WRITING) EXPECT_EQ(token->exchanges(writing), 0u) << "instruction " << +writing;
      break;
  }
  // after runs even when run's result was wrong, since that check is EXPECT_EQ and not ASSERT_EQ.
  if (a.after) a.after(*this);
}

// Each row's name becomes its test name, so googletest needs the names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AccessAttack, ::testing::ValuesIn(attempts()),
                         [](const ::testing::TestParamInfo<attempt>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vt::test
