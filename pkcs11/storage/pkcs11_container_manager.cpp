// Containers themselves: creation, deletion, listing, look-up and binding.
#include "pkcs11/storage/pkcs11_container_manager.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cardos/card_result.h"
#include "cardos/strong_random.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_finder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt {

namespace {

constexpr std::string_view NEW_NAME_PREFIX = "cont_";
// Ten random bytes give twenty hex digits, so a new name is 25 characters, well within the 39 that
// "cmapfile" keeps.
constexpr std::size_t NEW_NAME_RANDOM_BYTES = 10;

// "cont_" and 20 lowercase hexadecimal digits.
CK_RV new_container_name(std::string& name) {
  std::array<unsigned char, NEW_NAME_RANDOM_BYTES> random{};
  // On failure `name` is left as it was, because it is assigned only after the random bytes
  // arrive.
  if (strong_random(random) != 0) return CKR_FUNCTION_FAILED;
  static constexpr char digits[] = "0123456789abcdef";
  name = NEW_NAME_PREFIX;
  for (const unsigned char b : random) {
    // The high nibble comes first, so the byte 0x3A becomes "3a".
    name.push_back(digits[b >> 4]);
    name.push_back(digits[b & 0x0F]);
  }
  return CKR_OK;
}

}  // namespace

// Every check that could refuse (a name already in the list, the length, a free slot) comes before
// anything is written to the card.
CK_RV pkcs11_container_manager::create_container(std::string_view name, pkcs11_container** made) {
  // Cleared first, so a caller sees null on every failure path.
  if (made != nullptr) *made = nullptr;
  if (containers_.find(name) != nullptr) return VR_CONTAINER_EXISTS;
  // "cmapfile" keeps 39 characters of a name: a longer one would come back cut.
  if (name.size() > container_map_record::NAME_CHARS) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (const card_result r = store_.select_container_dir(); r != CARD_OK) return r;
  int slot = -1;
  if (const card_result r = store_.find_free_container_slot(slot); r != CARD_OK) return r;
  // find_free_container_slot succeeds with -1 when no slot is free, so success alone does not mean
  // a slot was found.
  if (slot < 0) return CKR_DEVICE_MEMORY;  // all eight slots are in use
  const auto index = static_cast<std::size_t>(slot);
  if (const card_result r = store_.create_container_records(index, name); r != CARD_OK) return r;
  // The container exists from here on; the counters only tell other readers
  // of the card that something changed.
  (void)store_.bump_card_cache();
  // The list entry is added only after the card records exist, so a card failure leaves the list
  // unchanged.
  pkcs11_container* container = containers_.add(std::string(name), index);
  if (made != nullptr) *made = container;
  return CKR_OK;
}

CK_RV pkcs11_container_manager::delete_container(std::string_view name) {
  pkcs11_container* container = containers_.find(name);
  if (container == nullptr) return CKR_OK;
  const std::size_t index = container->index();
  // Certificates go before keys. An error from either returns before the list entry is removed, so
  // the container stays listed even if some of its files are already gone.
  if (const card_result r = store_.delete_container_certificates(index); r != CARD_OK) return r;
  if (const card_result r = store_.delete_container_keys(index); r != CARD_OK) return r;
  (void)store_.bump_card_cache();
  containers_.remove(container);
  return CKR_OK;
}

// The card's records decide emptiness, not the objects in memory: a single key bit or certificate
// flag keeps the container.
CK_RV pkcs11_container_manager::delete_container_if_empty(const pkcs11_object& object) {
  if (!object.has_attribute(CKA_CONTAINER_NAME)) return CKR_OK;
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  container_map_record map;
  if (const card_result r = store_.read_container_map_record(container->index(), map); r != CARD_OK) return r;
  container_info_record info;
  if (const card_result r = store_.read_container_info_record(container->index(), info); r != CARD_OK) return r;
  if (map.signature_bits != 0 || map.exchange_bits != 0 || info.signature_cert_present != 0 ||
      info.exchange_cert_present != 0)
    return CKR_OK;
  // The name is copied because delete_container removes the container that this string belongs to.
  const std::string name = container->name();
  return delete_container(name);
}

CK_RV pkcs11_container_manager::list_containers(CK_BYTE* buffer, CK_ULONG* length) {
  if (length == nullptr) return CKR_ARGUMENTS_BAD;
  // The list is loaded lazily, and only when it is empty; a non-empty list is reported as it
  // stands.
  if (containers_.empty()) {
    if (CK_RV rv = load_containers(); rv != CKR_OK) return rv;
  }
  CK_ULONG needed = 0;
  // Each name counts with its zero byte. For example, "a" and "bc" need 2 + 3 = 5 bytes, written
  // as a\0bc\0.
  for (const pkcs11_container& c : containers_) needed += static_cast<CK_ULONG>(c.name().size() + 1);
  if (buffer == nullptr) {
    *length = needed;
    return CKR_OK;
  }
  // Nothing is copied unless every name fits, so a short buffer is never partly filled.
  if (*length < needed) {
    *length = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  CK_BYTE* out = buffer;
  for (const pkcs11_container& c : containers_) {
    out = std::copy(c.name().begin(), c.name().end(), out);
    *out++ = 0;
  }
  *length = needed;
  return CKR_OK;
}

CK_RV pkcs11_container_manager::container_info(std::string_view name, container_facts& facts) {
  // Reset first, so any error leaves zeros and false in `facts`.
  facts = container_facts{};
  const pkcs11_container* container = containers_.find(name);
  if (container == nullptr) return VR_NO_SUCH_CONTAINER;
  container_map_record map;
  if (const card_result r = store_.read_container_map_record(container->index(), map); r != CARD_OK) return r;
  container_info_record info;
  if (const card_result r = store_.read_container_info_record(container->index(), info); r != CARD_OK) return r;
  facts.signature_bits = map.signature_bits;
  facts.exchange_bits = map.exchange_bits;
  facts.signature_cert = info.signature_cert_present != 0;
  facts.exchange_cert = info.exchange_cert_present != 0;
  return CKR_OK;
}

CK_RV pkcs11_container_manager::find_container_of_object(const pkcs11_object& object, pkcs11_container*& out) {
  out = nullptr;
  std::string name;
  if (CK_RV rv = fields::container_name(object, name); rv != CKR_OK) return rv;
  out = containers_.find(name);
  return out != nullptr ? CKR_OK : VR_NO_SUCH_CONTAINER;
}

// Unlike find_container_of_object, any error reading the name becomes VR_NO_SUCH_CONTAINER instead
// of being passed up.
CK_RV pkcs11_container_manager::find_or_create_container(const pkcs11_object& object, pkcs11_container*& out) {
  out = nullptr;
  std::string name;
  if (fields::container_name(object, name) != CKR_OK) return VR_NO_SUCH_CONTAINER;
  out = containers_.find(name);
  if (out != nullptr) return CKR_OK;
  return create_container(name, &out);
}

CK_RV pkcs11_container_manager::bind_to_container(pkcs11_object& object) {
  // An object that already has a container name keeps it, even if its ID would point elsewhere.
  if (object.has_attribute(CKA_CONTAINER_NAME)) return CKR_OK;

  std::span<const std::uint8_t> id_view;
  CK_RV rv = fields::read_bytes(object, CKA_ID, fields::READ_MAX, id_view);
  // An ID longer than READ_MAX is refused rather than replaced by the label.
  if (rv == CKR_BUFFER_TOO_SMALL) return CKR_ATTRIBUTE_VALUE_INVALID;  // an ID is never replaced
  if (rv != CKR_OK) {
    // No ID: the label stands in for it.
    std::span<const std::uint8_t> label;
    if (rv = fields::read_bytes(object, CKA_LABEL, fields::READ_MAX, label); rv != CKR_OK) return rv;
    // An empty label leaves the object unbound and still reports success.
    if (label.empty()) return CKR_OK;
    fields::set_bytes(object, CKA_ID, label);
    id_view = label;
  }
  // The ID is copied into its own vector so the search template does not depend on the object's
  // attribute storage, which the loop below changes with set_ulong.
  const std::vector<std::uint8_t> id(id_view.begin(), id_view.end());

  // Objects with the same ID share their container and key pair. A
  // standalone certificate (key spec 0) has no key pair to share.
  std::string name;
  CK_ATTRIBUTE wanted{CKA_ID, const_cast<std::uint8_t*>(id.data()), static_cast<CK_ULONG>(id.size())};
  // Each match whose key spec is valid overwrites CKA_KEY_SPEC, so the last match visited before
  // the loop ends sets it. The first match whose container place is free gives its name; a taken
  // place clears the name and the search goes on.
  for (const CK_OBJECT_HANDLE handle : pkcs11_object_finder::find(objects_, &wanted, 1)) {
    const auto other = objects_.find_by_handle(handle);
    if (!other || other.get() == &object) continue;
    const unsigned spec = fields::key_spec(*other);
    if (layout::valid_key_spec(spec)) object.set_ulong(CKA_KEY_SPEC, spec);
    if (fields::container_name(*other, name) != CKR_OK) continue;
    if (!place_taken(object, name)) break;
    name.clear();  // the place is another's: this one goes beside it
  }
  // A new random name is made when no other object shares the ID, or when every shared place is
  // taken.
  if (name.empty()) {
    if (rv = new_container_name(name); rv != CKR_OK) return rv;
  }
  // Without a key spec from a match, the object defaults to the signature pair.
  if (!object.has_attribute(CKA_KEY_SPEC)) object.set_ulong(CKA_KEY_SPEC, layout::KEY_SPEC_SIGNATURE);
  fields::set_text(object, CKA_CONTAINER_NAME, name);
  return CKR_OK;
}

bool pkcs11_container_manager::place_taken(const pkcs11_object& object) {
  std::string name;
  if (fields::container_name(object, name) != CKR_OK) return false;
  return place_taken(object, name);
}

bool pkcs11_container_manager::place_taken(const pkcs11_object& object, std::string_view name) {
  const pkcs11_container* container = containers_.find(name);
  const unsigned spec = fields::key_spec(object);
  // An unknown container name or an invalid key spec counts as free; storing then either creates
  // the container or fails later.
  if (container == nullptr || !layout::valid_key_spec(spec)) return false;
  const std::size_t index = container->index();
  switch (object.object_class()) {
    case CKO_CERTIFICATE: {
      container_info_record info;
      // An info record that cannot be read counts as taken.
      return store_.read_container_info_record(index, info) != CARD_OK || info.has_cert(spec);
    }
    case CKO_PRIVATE_KEY:
      switch (holds(index, spec)) {
        case key_place_holds::nothing: return false;
        // A public key stored alone blocks a private key only when it is not this key's own other
        // half.
        case key_place_holds::public_key: return !is_public_key_of(object, index, spec);
        case key_place_holds::key_pair: return true;
      }
      // A value outside the three enumerators counts as taken.
      return true;
    case CKO_PUBLIC_KEY:
      // The public half of a pair on the card may be given its object (a
      // private key brought in shows its public key from the next load).
      switch (holds(index, spec)) {
        case key_place_holds::nothing: return false;
        case key_place_holds::public_key: return true;
        case key_place_holds::key_pair:
          // A pair blocks a public key object when a public key object is already listed there, or
          // when the pair's public key is a different key.
          return listed(CKO_PUBLIC_KEY, name, spec) || !is_public_key_of(object, index, spec);
      }
      return true;
    default: return false;
  }
}

key_place_holds pkcs11_container_manager::holds(const pkcs11_object& key) {
  pkcs11_container* container = nullptr;
  // An object without a usable container gives `nothing`, which place_taken reads as free.
  if (find_container_of_object(key, container) != CKR_OK) return key_place_holds::nothing;
  return holds(container->index(), fields::key_spec(key));
}

key_place_holds pkcs11_container_manager::holds(std::size_t index, unsigned key_spec) {
  container_map_record map;
  // If the map cannot be read, the place counts as holding a pair, the answer that makes
  // place_taken refuse.
  if (store_.read_container_map_record(index, map) != CARD_OK) return key_place_holds::key_pair;
  if (map.key_bits(key_spec) == 0) return key_place_holds::nothing;
  container_info_record info;
  if (store_.read_container_info_record(index, info) != CARD_OK) return key_place_holds::key_pair;
  // A public key counts as alone only when the info record carries its magic and the private key
  // type is KEY_TYPE_NONE; an info record without magic counts as a pair.
  const bool alone = info.has_magic() && info.private_key(key_spec).key_type == KEY_TYPE_NONE;
  return alone ? key_place_holds::public_key : key_place_holds::key_pair;
}

}  // namespace vt
