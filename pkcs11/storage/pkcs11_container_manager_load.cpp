// Containers read back from the card: the container list and, per key pair,
// a public and a private key object and a certificate object.
#include <array>
#include <string>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/container_table.h"
#include "pkcs11/common/ec_curves.h"
#include "pkcs11/storage/key_info_flags.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/pkcs11_container_manager.h"

namespace vt {

namespace {

// The CKA_ID of an object of a key spec: the stored one; without one, empty
// when the object's flag word says its ID is empty (`no_id`), else the
// container's name (followed by "S" for the signature pair), as for
// records written before that bit.
std::vector<std::uint8_t> container_id(const pkcs11_container& container, const container_info_record& info,
                                       unsigned key_spec, bool no_id) {
  const auto stored = info.id(key_spec);
  if (!stored.empty()) return {stored.begin(), stored.end()};
  if (no_id) return {};
  std::vector<std::uint8_t> id(container.name().begin(), container.name().end());
  // For example, container "ab12" yields "ab12S" for the signature pair and "ab12" for the
  // exchange pair.
  if (key_spec == layout::KEY_SPEC_SIGNATURE) id.push_back('S');
  return id;
}

// The key type the pair's size implies; the stored one for other sizes.
CK_KEY_TYPE key_type_for(std::uint16_t bits, std::uint32_t stored) {
  // Curve sizes are tried first, then the two RSA sizes. Any other size keeps whatever type the
  // record stored.
  if (ec_curve_of_bits(bits) != nullptr) return CKK_EC;
  if (bits == 1024 || bits == 2048) return CKK_RSA;
  return stored;
}

}  // namespace

bool pkcs11_container_manager::listed(CK_OBJECT_CLASS object_class, std::string_view container,
                                      unsigned key_spec) const {
  std::string name;
  // Only token objects whose container name reads back are matched, so a repeated load does not
  // add the same key or certificate twice.
  for (const pkcs11_object& o : objects_) {
    if (o.object_class() != object_class || !o.is_token_object()) continue;
    if (fields::container_name(o, name) == CKR_OK && name == container && fields::key_spec(o) == key_spec)
      return true;
  }
  return false;
}

CK_RV pkcs11_container_manager::load_containers() {
  // If the directory cannot be selected, the current container list is kept. objects_ is never
  // cleared here, which is what listed relies on.
  if (const card_result r = store_.select_container_dir(); r != CARD_OK) return r;
  containers_.clear();
  container_table table;
  if (const card_result r = store_.read_all_containers(table); r != CARD_OK) return r;

  CK_RV result = CKR_OK;
  // keep records the last failure without stopping. Other slots still load, and the last error
  // seen is returned.
  const auto keep = [&result](CK_RV rv) {
    if (rv != CKR_OK) result = rv;
  };
  // The slot number becomes the container's index, which every store_ call later uses.
  for (std::size_t i = 0; i < layout::CONTAINER_SLOTS; ++i) {
    const container_map_record& map = table.map[i];
    if (!map.valid()) continue;
    const pkcs11_container& container = *containers_.add(map.name(), i);
    const container_info_record& info = table.info[i];
    // A bit length of 0 means no key pair for that spec. Certificates load from their own presence
    // flags, independent of the keys.
    if (map.signature_bits != 0)
      keep(load_key_objects(container, layout::KEY_SPEC_SIGNATURE, map.signature_bits, info));
    if (info.signature_cert_present != 0) keep(load_certificate_object(container, layout::KEY_SPEC_SIGNATURE, info));
    if (map.exchange_bits != 0) keep(load_key_objects(container, layout::KEY_SPEC_EXCHANGE, map.exchange_bits, info));
    if (info.exchange_cert_present != 0) keep(load_certificate_object(container, layout::KEY_SPEC_EXCHANGE, info));
  }
  return result;
}

CK_RV pkcs11_container_manager::load_key_objects(const pkcs11_container& container, unsigned key_spec,
                                                 std::uint16_t bits, const container_info_record& info) {
  // A null curve means an RSA size, or one the curve table lacks, and then no CKA_EC_PARAMS is
  // set.
  const ec_curve* curve = ec_curve_of_bits(bits);
  for (const bool is_public : {true, false}) {
    const CK_OBJECT_CLASS object_class = is_public ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
    if (listed(object_class, container.name(), key_spec)) continue;
    const key_info& stored = is_public ? info.public_key(key_spec) : info.private_key(key_spec);
    if (stored.key_type == KEY_TYPE_NONE) continue;  // a public key stored alone: no private key
    const std::vector<std::uint8_t> id =
        container_id(container, info, key_spec, (stored.flags & (is_public ? PUB_FLAG_NO_ID : PRI_FLAG_NO_ID)) != 0);
    CK_OBJECT_CLASS class_value = object_class;
    CK_KEY_TYPE key_type = key_type_for(bits, stored.key_type);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG spec = key_spec;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &class_value, sizeof class_value},
        {CKA_ID, const_cast<std::uint8_t*>(id.data()), static_cast<CK_ULONG>(id.size())},
        {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_KEY_SPEC, &spec, sizeof spec},
        {CKA_CONTAINER_NAME, const_cast<char*>(container.name().data()),
         static_cast<CK_ULONG>(container.name().size())},
    };
    std::shared_ptr<pkcs11_object> object = build_object(0, object_class, tmpl, std::size(tmpl));
    if (!object) return CKR_GENERAL_ERROR;  // the classes here always build
    if (is_public) {
      // Flags come after building, so the stored bits override any defaults the builder sets.
      apply_flags(*object, PUBLIC_KEY_FLAGS, stored.flags);
    } else {
      apply_flags(*object, PRIVATE_KEY_FLAGS, stored.flags);
      mark_card_held(*object);  // whatever an older record says
    }
    // The stored label is set even when it is empty.
    fields::set_bytes(*object, CKA_LABEL, stored.label_bytes());
    if (curve != nullptr) fields::set_bytes(*object, CKA_EC_PARAMS, curve->params);
    set_card_key_facts(*object, bits);
    objects_.add(std::move(object));
  }
  return CKR_OK;
}

CK_RV pkcs11_container_manager::load_certificate_object(const pkcs11_container& container, unsigned key_spec,
                                                        const container_info_record& info) {
  if (listed(CKO_CERTIFICATE, container.name(), key_spec)) return CKR_OK;
  const cert_info& stored = info.certificate(key_spec);
  std::vector<std::uint8_t> label(stored.label_bytes().begin(), stored.label_bytes().end());
  // Without a stored label, the container's name plus a terminating zero is used. This has the
  // same shape as the label store_container_certificate writes from the name.
  if (stored.label_length == 0) {
    // No label of its own: the container's name with its terminating zero.
    label.assign(container.name().begin(), container.name().end());
    label.push_back(0);
  }
  const std::vector<std::uint8_t> id = container_id(container, info, key_spec, (stored.flags & CERT_FLAG_NO_ID) != 0);
  CK_OBJECT_CLASS class_value = CKO_CERTIFICATE;
  CK_BBOOL yes = CK_TRUE;
  CK_CERTIFICATE_TYPE cert_type = CKC_X_509;
  CK_ULONG spec = key_spec;
  // No CKA_VALUE is set here. read_container_certificate sets it later through
  // set_certificate_value.
  CK_ATTRIBUTE tmpl[] = {
      {CKA_ID, const_cast<std::uint8_t*>(id.data()), static_cast<CK_ULONG>(id.size())},
      {CKA_CLASS, &class_value, sizeof class_value},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_CERTIFICATE_TYPE, &cert_type, sizeof cert_type},
      {CKA_KEY_SPEC, &spec, sizeof spec},
      {CKA_CONTAINER_NAME, const_cast<char*>(container.name().data()),
       static_cast<CK_ULONG>(container.name().size())},
  };
  std::shared_ptr<pkcs11_object> object = build_object(0, CKO_CERTIFICATE, tmpl, std::size(tmpl));
  if (!object) return CKR_GENERAL_ERROR;  // the classes here always build
  // Certificate flags are applied from the same CERTIFICATE_FLAGS table
  // store_container_certificate writes with.
  apply_flags(*object, CERTIFICATE_FLAGS, stored.flags);
  fields::set_bytes(*object, CKA_LABEL, label);
  objects_.add(std::move(object));
  return CKR_OK;
}

}  // namespace vt
