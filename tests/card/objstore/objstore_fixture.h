// The token's object store on a formatted simulated token, without the rest
// of the module: a store, its object list and a host that answers for the
// token. reopen() gives a fresh list and store over the same card, as a new
// process would see it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "attribute_template.h"
#include "object_material.h"
#include "store_fixture.h"

#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/pkcs11_object_store.h"

namespace vt::test {

class test_host : public pkcs11_object_store_host {
 public:
  explicit test_host(device_winscard*& dev) : dev_(dev) {}
  CK_RV connect_card() override { return CKR_OK; }
  bool nobody_logged_in() override {
    std::array<std::uint8_t, 100> item{};
    std::size_t length = 0;
    return zcosapi_filemgr(dev_).GetData(0x0108, item, length) != CARD_OK || length < 2 || item[1] == 0;
  }
  void card_changed() override { ++changes; }
  int changes = 0;

 private:
  device_winscard*& dev_;
};

class ObjectStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store->select_container_dir(), CARD_OK);
    reopen();
  }

  void TearDown() override {
    objects.reset();
    list.reset();
    StoreTest::TearDown();
  }

  // A new list and store over the same card: everything is read anew.
  void reopen() {
    objects.reset();
    list = std::make_unique<pkcs11_object_list>();
    objects = std::make_unique<pkcs11_object_store>(host, *store, *list);
  }

  // A fresh format asks for the user PIN to be changed (0x64Cx), and the
  // card counts the PIN verified all the same.
  void login() {
    std::uint32_t remaining = 0;
    const card_result r = verify_pin(dev, 2, USER_PIN, remaining);
    ASSERT_TRUE(r == CARD_OK || (r & 0xFFF0) == 0x64C0) << std::hex << r;
  }
  void logout() { ASSERT_EQ(zcosapi_pinmgr(dev).ClearSecureState(), CARD_OK); }

  // A token object built from the template (CKA_TOKEN true added) and stored.
  CK_RV store_token_object(CK_OBJECT_CLASS cls, tmpl t, std::shared_ptr<pkcs11_object>* out = nullptr) {
    t.ulong(CKA_CLASS, cls).flag(CKA_TOKEN, true);
    std::shared_ptr<pkcs11_object> object = build_object(1, t.data(), t.size());
    EXPECT_TRUE(object);
    if (!object) return CKR_GENERAL_ERROR;
    if (out != nullptr) *out = object;
    return objects->store_object(object);
  }

  // The RSA key as a private key with CKA_ID `id` (CKA_CLASS and CKA_TOKEN
  // come with store_token_object).
  static tmpl rsa_private(const bytes& id) {
    return tmpl().ulong(CKA_KEY_TYPE, CKK_RSA).append(rsa_private_components(id));
  }

  // The certificate of that key, with CKA_ID `id`.
  static tmpl certificate(const bytes& id) {
    return tmpl()
        .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .bytes(CKA_SUBJECT, CERT_SUBJECT)
        .bytes(CKA_VALUE, CERT_DER)
        .bytes(CKA_ID, id);
  }

  // The objects of a class in list order.
  std::vector<pkcs11_object*> of_class(CK_OBJECT_CLASS cls) const {
    std::vector<pkcs11_object*> out;
    for (pkcs11_object& o : *list)
      if (o.object_class() == cls) out.push_back(&o);
    return out;
  }

  // Loads everything into a fresh list and returns the objects of a class.
  std::vector<pkcs11_object*> reloaded(CK_OBJECT_CLASS cls) {
    reopen();
    EXPECT_EQ(objects->load_all(), CKR_OK);
    return of_class(cls);
  }

  static std::vector<std::uint8_t> value(const pkcs11_object& o, CK_ATTRIBUTE_TYPE type) {
    const pkcs11_attribute* a = o.find_attribute(type);
    return a != nullptr ? std::vector<std::uint8_t>(a->bytes().begin(), a->bytes().end())
                        : std::vector<std::uint8_t>{};
  }
  static std::string text(const pkcs11_object& o, CK_ATTRIBUTE_TYPE type) {
    const auto v = value(o, type);
    return {v.begin(), v.end()};
  }
  static CK_ULONG number(const pkcs11_object& o, CK_ATTRIBUTE_TYPE type) {
    const pkcs11_attribute* a = o.find_attribute(type);
    return a != nullptr ? a->as_ulong() : CK_UNAVAILABLE_INFORMATION;
  }

  test_host host{dev};
  std::unique_ptr<pkcs11_object_list> list;
  std::unique_ptr<pkcs11_object_store> objects;
};

}  // namespace vt::test
