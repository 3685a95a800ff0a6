/*
 * Connects key objects to the card's key pairs through one pkcs11_token. locate and
 * locate_or_create turn an object into a card_key_place, a container index from the token's
 * in-memory container list plus the key spec from the object's fields. The other methods send
 * commands through the token's card store using that place. Every method connects first with
 * connect_if_needed. Private operations and public-key export run through in_container_dir, which
 * selects the directory only when the card misses a file. Generation and the discard methods go
 * through card_ready, which always selects first.
 */
#include "pkcs11/slots/pkcs11_token_card_keys.h"

#include "cardos/card_result.h"
#include "device/device_winscard.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/slots/pkcs11_token.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_container.h"
#include "pkcs11/storage/pkcs11_container_manager.h"

namespace vt {

// If connecting fails, that result is returned and no select is sent. Otherwise the select's
// card_result comes back as the CK_RV.
CK_RV pkcs11_token_card_keys::card_ready() {
  if (CK_RV rv = token_.connect_if_needed(); rv != CKR_OK) return rv;
  return token_.card_store().select_container_dir();
}

// The command runs at most twice. A first answer other than SW_FILE_NOT_FOUND, success included,
// is returned as it is. If the directory select fails, its result is returned and the command is
// not repeated. The second answer is returned unchanged, even if it is "file not found" again.
template <typename Command>
CK_RV pkcs11_token_card_keys::in_container_dir(Command command) {
  if (CK_RV rv = token_.connect_if_needed(); rv != CKR_OK) return rv;
  card_result r = command();
  if (r == SW_FILE_NOT_FOUND) {
    if (const card_result s = token_.card_store().select_container_dir(); s != CARD_OK) return s;
    r = command();
  }
  return r;
}

CK_RV pkcs11_token_card_keys::locate(const pkcs11_object& key, card_key_place& place) {
  // A container name makes no private key the card's: only the objects that
  // stand for a card key pair reach its private operations.
  if (key.object_class() == CKO_PRIVATE_KEY && !key.is_card_held()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if (CK_RV rv = token_.connect_if_needed(); rv != CKR_OK) return rv;
  (void)token_.load_containers();  // nothing to do once they are read
  pkcs11_container* container = nullptr;
  // On failure `place` is left untouched and the lookup's code goes back to the caller.
  if (CK_RV rv = token_.object_store().containers().find_container_of_object(key, container); rv != CKR_OK)
    return rv;
  place.index = container->index();
  // The key spec picks which of the container's pairs the later commands address.
  place.key_spec = fields::key_spec(key);
  return CKR_OK;
}

CK_RV pkcs11_token_card_keys::locate_or_create(const pkcs11_object& key, card_key_place& place) {
  // Creating a container selects the container directory itself.
  if (CK_RV rv = token_.connect_if_needed(); rv != CKR_OK) return rv;
  (void)token_.load_containers();
  pkcs11_container* container = nullptr;
  if (CK_RV rv = token_.object_store().containers().find_or_create_container(key, container); rv != CKR_OK)
    return rv;
  // A lookup that succeeds without giving a container is reported as VR_NO_SUCH_CONTAINER instead
  // of CKR_OK.
  if (container == nullptr) return VR_NO_SUCH_CONTAINER;
  place.index = container->index();
  place.key_spec = fields::key_spec(key);
  return CKR_OK;
}

CK_RV pkcs11_token_card_keys::complete(pkcs11_object& key) { return token_.complete_object(key); }

CK_RV pkcs11_token_card_keys::private_operation(private_op op, const card_key_place& place, std::uint32_t hash_id,
                                                std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                                std::size_t& length) {
  pkcs11_card_store& store = token_.card_store();
  return in_container_dir([&] {
    // Every store call below receives `lead` as zero.
    std::uint32_t lead = 0;
    switch (op) {
      case private_op::sign: return store.asym_sign(place.index, place.key_spec, hash_id, data, lead, out, length);
      case private_op::decrypt: return store.asym_en_decrypt(place.index, place.key_spec, data, lead, out, length);
      // raw, and any op value outside the three cases, falls through to asym_key_operation after
      // the switch.
      case private_op::raw: break;
    }
    return store.asym_key_operation(place.index, place.key_spec, data, lead, out, length);
  });
}

bool pkcs11_token_card_keys::holds_key(const card_key_place& place) {
  // When the card cannot be connected or its directory selected, the place counts as occupied.
  if (card_ready() != CKR_OK) return true;
  return token_.object_store().containers().holds(place.index, place.key_spec) != key_place_holds::nothing;
}

CK_RV pkcs11_token_card_keys::generate_pair(const card_key_place& place, std::uint32_t bits) {
  // The key files are created in the current directory: select it first.
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  return token_.card_store().generate_key_pair(place.index, place.key_spec, bits);
}

CK_RV pkcs11_token_card_keys::export_public(const card_key_place& place, std::uint32_t& algorithm,
                                            std::span<std::uint8_t> blob, std::size_t& length) {
  return in_container_dir(
      [&] { return token_.card_store().export_public_key(place.index, place.key_spec, algorithm, blob, length); });
}

void pkcs11_token_card_keys::discard_pair(const pkcs11_object& public_key) {
  card_key_place place;
  // A failed lookup or select ends the call silently. The pair-delete result is ignored, and the
  // container goes only if it is left empty.
  if (locate(public_key, place) != CKR_OK || card_ready() != CKR_OK) return;
  (void)token_.card_store().delete_key_pair(place.index, place.key_spec);
  (void)token_.object_store().containers().delete_container_if_empty(public_key);
}

void pkcs11_token_card_keys::discard_container_if_empty(const pkcs11_object& key) {
  if (card_ready() != CKR_OK) return;
  (void)token_.object_store().containers().delete_container_if_empty(key);
}

// `device` is written even when it is null, and a null device is reported as CKR_DEVICE_REMOVED.
CK_RV pkcs11_token_card_keys::card_device(device_base*& device) {
  if (CK_RV rv = token_.connect_if_needed(); rv != CKR_OK) return rv;
  device = token_.device();
  return device != nullptr ? CKR_OK : CKR_DEVICE_REMOVED;
}

}  // namespace vt
