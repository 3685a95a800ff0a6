// The card's files as the module reads them: "cardid", "cardcf",
// "cmapfile", "contInfo", "keyObjects" and "ObjFileIdx" of a formatted
// simulated token, damaged by the input, then read by the store, loaded into
// objects by the object managers (certificates and values completed), and
// checked by the card checker.
//
// The token is laid out once: two containers with EC key pairs (one with a
// certificate), a public and a private data object, a secret key and a
// standalone certificate. Before each input the six files get their good
// content back; the input is then a list of edits: a byte picks the file and
// the kind of edit (bytes put at an offset, the file cut to a length, bytes
// appended), the rest of the edit follows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cardos/device_functions.h"
#include "cardos/pin_sequences.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "device/device_registry.h"
#include "fuzz/fuzz_input.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/pkcs11_container_manager.h"
#include "pkcs11/storage/pkcs11_data_object_manager.h"
#include "pkcs11/storage/pkcs11_secret_object_manager.h"
#include "pkcs11/storage/pkcs11_standalone_cert_manager.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"
#include "tests/card/objstore/object_material.h"
#include "tools/card_checker/card_check.h"

namespace {

using namespace vt;
using bytes = std::vector<std::uint8_t>;

constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";
constexpr char SO_PIN[] = "so-pin-fuzz-1";
constexpr char USER_PIN[] = "user-pin-fuzz-1";
constexpr std::array<const char*, 6> FILES{"root/cardid",     "root/cardcf",      "root/mscp/cmapfile",
                                           "root/mscp/contInfo", "root/mscp/keyObjects", "root/mscp/ObjFileIdx"};

struct card {
  std::shared_ptr<vtsim::token> token;
  device_winscard* dev = nullptr;
  std::array<bytes, FILES.size()> good;
};

[[noreturn]] void setup_failed(const char* step) {
  std::fprintf(stderr, "card_files: setting up the token failed at %s\n", step);
  std::abort();
}
void need(bool ok, const char* step) {
  if (!ok) setup_failed(step);
}

// The format sequence of the module, then the store's layout and objects.
void lay_out(card& c) {
  device_base* dev = c.dev;
  need(authenticate_device(dev, 1) == CARD_OK && open_secure_channel(dev) == CARD_OK, "authentication");
  sm_flag = 1;
  const card_result formatted = zcosapi_devmgr(dev).FormatDevice("Talvern", "Talvern", "fuzz", "FUZZ000000000001", 0);
  sm_flag = 0;
  need(formatted == CARD_OK, "FormatDevice");
  file_info_record mf;
  need(zcosapi_filemgr(dev).SelectMF(mf) == CARD_OK, "SelectMF");
  need(open_secure_channel(dev) == CARD_OK, "secure channel");
  sm_flag = 1;
  need(reset_device_key(dev) == CARD_OK && authenticate_device(dev, 1) == CARD_OK, "device key");

  pkcs11_card_store store(dev);
  need(store.create_layout({.serial = "FUZZ000000000001", .tag = layout::APPLICATION_TAG, .so_pin = SO_PIN,
                            .so_max_tries = 15, .user_pin = USER_PIN, .user_max_tries = 10}) == CARD_OK,
       "layout");
  need(store.init_data_store() == CARD_OK && store.init_secret_store() == CARD_OK, "record files");
  sm_flag = 0;
  container_table table;
  need(store.select_container_dir() == CARD_OK && store.read_all_containers(table) == CARD_OK, "contInfo");
  need(store.create_container_records(0, "alpha") == CARD_OK && store.create_container_records(1, "beta") == CARD_OK,
       "containers");
  need(store.generate_key_pair(0, layout::KEY_SPEC_SIGNATURE, 256) == CARD_OK &&
           store.generate_key_pair(1, layout::KEY_SPEC_EXCHANGE, 256) == CARD_OK,
       "key pairs");
  need(store.store_container_certificate(0, layout::KEY_SPEC_SIGNATURE, test::CERT_DER) == CARD_OK, "certificate");
  std::string name;
  need(store.store_standalone_certificate(test::CERT_DER, name) == CARD_OK, "standalone certificate");
  for (const bool is_private : {false, true}) {
    data_object_record r;
    r.set_label(test::as_bytes(is_private ? "private" : "public"));
    r.flags = is_private ? DATA_FLAG_PRIVATE : 0;
    r.value_size = 24;
    need(store.add_data_record(r) == CARD_OK && store.write_data_value(r.index, is_private, bytes(24, 0x42)) == CARD_OK,
         "data object");
  }
  secret_key_record secret;
  secret.set_label(test::as_bytes("secret"));
  secret.key_type = CKK_AES;
  secret.set_key(bytes(16, 0x17));
  need(store.add_secret_record(secret) == CARD_OK, "secret key");
  // The user stays logged in, so that private values are read too.
  std::uint32_t remaining = 0;
  need(zcosapi_pinmgr(dev).ClearSecureState() == CARD_OK, "logout");
  const card_result verified = verify_pin(dev, 2, USER_PIN, remaining);
  need(verified == CARD_OK || (verified & 0xFFF0) == 0x64C0, "user PIN");  // 64Cx: verified, to be changed
  for (std::size_t i = 0; i < FILES.size(); ++i) {
    auto content = c.token->file_content(FILES[i]);
    need(content.has_value(), FILES[i]);
    c.good[i] = std::move(*content);
  }
}

card& the_card() {
  static card* c = [] {
    auto* made = new card;
    vtsim::reset_all();
    need(vtsim::add_reader(READER), "reader");
    made->token = vtsim::token::create({.serial = "FUZZ000000000001"});
    need(made->token && vtsim::insert_card(READER, made->token), "token");
    made->dev = device_registry().find_or_add(READER);
    need(made->dev != nullptr && made->dev->connect() == SCARD_S_SUCCESS, "connection");
    lay_out(*made);
    // Before the registry's and the simulator's statics go.
    std::atexit([] {
      while (mk_node* n = device_registry().head()) device_registry().remove_device(n);
      vtsim::reset_all();
    });
    return made;
  }();
  return *c;
}

void apply_edits(card& c, fuzz::input& in) {
  std::array<bytes, FILES.size()> files = c.good;
  for (int edits = 0; edits < 16 && !in.empty(); ++edits) {
    const std::uint8_t op = in.byte();
    bytes& f = files[op % FILES.size()];
    switch (op / FILES.size() % 3) {
      case 0: {
        const std::size_t at = f.empty() ? 0 : in.u16() % f.size();
        const bytes put = in.chunk();
        for (std::size_t i = 0; i < put.size() && at + i < f.size(); ++i) f[at + i] = put[i];
        break;
      }
      case 1:
        f.resize(std::min<std::size_t>(f.size(), in.u16()));
        break;
      default: {
        const bytes more = in.chunk();
        f.insert(f.end(), more.begin(), more.end());
        break;
      }
    }
  }
  for (std::size_t i = 0; i < FILES.size(); ++i) need(c.token->set_file_content(FILES[i], files[i]), FILES[i]);
}

// What the token does with its files when it loads its objects and an
// application reads them.
void load_objects(device_base* dev) {
  pkcs11_card_store store(dev);
  std::string serial, tag;
  (void)store.read_card_id(serial, tag);
  if (store.select_container_dir() != CARD_OK) return;

  pkcs11_object_list objects;
  pkcs11_standalone_cert_manager standalone(store, objects);
  pkcs11_container_manager containers(store, objects, standalone);
  pkcs11_data_object_manager data(store, objects);
  pkcs11_secret_object_manager secrets(store, objects);
  (void)containers.load_containers();
  (void)standalone.load_objects();
  (void)data.load_objects();
  (void)secrets.load_objects();
  for (pkcs11_object& object : objects) {
    switch (object.object_class()) {
      case CKO_DATA:
        (void)data.read_value(object);
        break;
      case CKO_CERTIFICATE:
        if (object.has_attribute(CKA_CONTAINER_NAME))
          (void)containers.read_container_certificate(object);
        else
          (void)standalone.read_object(object);
        break;
      case CKO_PUBLIC_KEY:
      case CKO_PRIVATE_KEY:
        (void)containers.read_public_key(object);
        (void)containers.apply_certificate_to_key(object);
        break;
      default:
        break;
    }
  }
  CK_ULONG length = 0;
  (void)containers.list_containers(nullptr, &length);
  (void)store.bump_card_cache();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  card& c = the_card();
  fuzz::input in(data, size);
  apply_edits(c, in);
  load_objects(c.dev);
  const checker::report r = checker::check_token(c.dev, USER_PIN);
  fuzz::require(!r.findings.empty());
  return 0;
}
