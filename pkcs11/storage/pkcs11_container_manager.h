// pkcs11_container_manager: the token's containers and the key and
// certificate objects that live in them. Objects name their container with
// CKA_CONTAINER_NAME and their key pair with CKA_KEY_SPEC (1 exchange, 2
// signature, the default); binding gives a new key or certificate a
// container by its CKA_ID. Key values stay on the card: a key object is
// completed from its container's public key file, a certificate object from
// its certificate file.
//
// Results are CK_RV: PKCS#11 codes, the card's status words passed up
// unchanged, VR_NO_SUCH_CONTAINER, VR_CONTAINER_EXISTS and
// VR_CONTAINER_OUT_OF_RANGE (a key spec other than 1 and 2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkcs11/storage/pkcs11_container_list.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_store;
class pkcs11_object;
class pkcs11_object_list;
class pkcs11_standalone_cert_manager;
struct container_info_record;

// What the card holds at a key place (a container and key spec): nothing, a
// public key stored alone, or a key pair.
enum class key_place_holds { nothing, public_key, key_pair };

// What M_GetContainerInfo reports.
struct container_facts {
  std::uint32_t signature_bits = 0;
  std::uint32_t exchange_bits = 0;
  bool signature_cert = false;
  bool exchange_cert = false;
};

// A private key the card holds: its private parts never leave the card, so
// it is sensitive and not extractable whatever a template or an older record
// says.
void mark_card_held(pkcs11_object& private_key);
// Drops the private parts a private key object brought to the card.
void drop_private_parts(pkcs11_object& private_key);
// What a key of a container reports as a load gives it: CKA_MODULUS_BITS of
// an RSA key of a size the card makes, and for a key the card made the
// pair-generation mechanism of its type (the card makes every pair alike,
// whatever mechanism asked for it).
void set_card_key_facts(pkcs11_object& key, std::uint32_t bits);
std::uint32_t rsa_bits_of(const pkcs11_object& key);

class pkcs11_container_manager {
 public:
  pkcs11_container_manager(pkcs11_card_store& store, pkcs11_object_list& objects,
                           pkcs11_standalone_cert_manager& standalone)
      : store_(store), objects_(objects), standalone_(standalone) {}
  virtual ~pkcs11_container_manager() = default;
  pkcs11_container_manager(const pkcs11_container_manager&) = delete;
  pkcs11_container_manager& operator=(const pkcs11_container_manager&) = delete;

  [[nodiscard]] pkcs11_container_list& containers() { return containers_; }

  // ---- Containers ---------------------------------------------------------
  // A new container in the first free slot of "cmapfile" (the card cache
  // counters are bumped). A name in the list: VR_CONTAINER_EXISTS; a name
  // over 39 characters: CKR_ATTRIBUTE_VALUE_INVALID; all eight slots taken:
  // CKR_DEVICE_MEMORY. `made` receives the container.
  CK_RV create_container(std::string_view name, pkcs11_container** made = nullptr);
  // Deletes the container's certificate files, key files and records and
  // bumps the card cache counters. A name not in the list: CKR_OK.
  CK_RV delete_container(std::string_view name);
  // Deletes the container of the object once it holds no key pair and no
  // certificate. An object without a container name: CKR_OK.
  CK_RV delete_container_if_empty(const pkcs11_object& object);
  // The names, each followed by a zero byte (loads the containers when the
  // list is empty). A null buffer asks for the length; a short one gives
  // CKR_BUFFER_TOO_SMALL; both set *length to what is needed.
  CK_RV list_containers(CK_BYTE* buffer, CK_ULONG* length);
  CK_RV container_info(std::string_view name, container_facts& facts);

  // The container of the object's CKA_CONTAINER_NAME: the read error of the
  // name, VR_NO_SUCH_CONTAINER when no container has it.
  CK_RV find_container_of_object(const pkcs11_object& object, pkcs11_container*& out);
  // The same, creating the container when the name is new. An object
  // without a readable name: VR_NO_SUCH_CONTAINER.
  CK_RV find_or_create_container(const pkcs11_object& object, pkcs11_container*& out);
  // Gives a key or certificate without CKA_CONTAINER_NAME the container (and
  // key spec) of the objects that share its CKA_ID, or a new container
  // name. Without CKA_ID the label becomes the ID; an empty label leaves the
  // object without a container. A new certificate or key never joins a
  // place that is taken for it (place_taken): it gets a container of its
  // own beside it.
  CK_RV bind_to_container(pkcs11_object& object);
  // Whether the place the object's container name and key spec name is
  // taken for what the object would put there, so that storing it would
  // replace something: a certificate where there is one; a private key
  // where there is a pair, or a public key alone that is not its own half;
  // a public key where there is one alone, or a pair whose public key is
  // another or already an object. Other classes, and a name no container
  // has, find it free.
  bool place_taken(const pkcs11_object& object);
  // What the card holds at the key's place (nothing when its container is
  // unknown) or at a container's key spec; a card that cannot say counts as
  // holding a key pair.
  key_place_holds holds(const pkcs11_object& key);
  key_place_holds holds(std::size_t index, unsigned key_spec);

  // Reads "cmapfile" and "contInfo", rebuilds the container list and appends
  // the key and certificate objects of every container that the list does
  // not hold yet. Errors of single objects do not stop it; the last one is
  // the result.
  CK_RV load_containers();

  // ---- Keys ---------------------------------------------------------------
  // CKR_ATTRIBUTE_VALUE_INVALID when the object's CKA_LABEL (over 63 bytes)
  // or CKA_ID (over 64) would not fit the info record whole; a key or
  // certificate is checked before anything of it reaches the card.
  static CK_RV check_info_fields(const pkcs11_object& object);
  CK_RV write_public_key_info(const pkcs11_object& object);
  CK_RV write_private_key_info(const pkcs11_object& object);
  // A new private key's material goes to the card: RSA (all eight
  // components, or modulus and both exponents) or EC (CKA_VALUE on a named
  // curve). What the card cannot hold is refused before anything is
  // written: another key type or an RSA size other than 1024 and 2048
  // (CKR_ATTRIBUTE_VALUE_INVALID), material short of that
  // (CKR_TEMPLATE_INCOMPLETE).
  CK_RV import_private_key(const pkcs11_object& object);
  // A new public key by itself: RSA (CKA_MODULUS of 1024 or 2048 bits,
  // CKA_PUBLIC_EXPONENT of at most 4 bytes) or EC (CKA_EC_POINT, raw or
  // DER-wrapped, on a named curve); anything else is refused with
  // CKR_ATTRIBUTE_VALUE_INVALID before anything is written. Its place's
  // private key metadata says that there is no private key (its type
  // KEY_TYPE_NONE) until one joins it. An EC object then holds its point
  // DER-wrapped, as it reads back.
  CK_RV import_public_key(pkcs11_object& object);
  // Completion of a key object: its public values from the card, then the
  // fields of its container's certificate.
  CK_RV read_public_key(pkcs11_object& object);
  CK_RV apply_certificate_to_key(pkcs11_object& object);
  // The key pair (or public key alone) of the key's place, files and records.
  CK_RV delete_key_pair(const pkcs11_object& object);

  // ---- Certificates ---------------------------------------------------------
  // Into the certificate file of the object's container and key spec, with
  // its label, flags and ID in the info record; a label over 63 bytes or an
  // ID over 64 is refused (CKR_ATTRIBUTE_VALUE_INVALID). A certificate
  // without a container name becomes a standalone one; one whose container
  // cannot be made (no free slot) is refused with CKR_DEVICE_MEMORY.
  CK_RV store_container_certificate(pkcs11_object& object);
  // Completion of a container certificate: its value and parsed fields.
  CK_RV read_container_certificate(pkcs11_object& object);
  CK_RV delete_container_certificate(const pkcs11_object& object);

 private:
  CK_RV write_key_info(const pkcs11_object& object, bool is_public);
  CK_RV mark_public_key_alone(std::size_t index, unsigned key_spec);
  CK_RV import_rsa_private_key(const pkcs11_object& object);
  CK_RV import_ec_private_key(const pkcs11_object& object);
  // Whether the public key the card holds at the place is the key's own (or,
  // for a private key, its other half): same RSA modulus and exponent, same
  // EC point.
  bool is_public_key_of(const pkcs11_object& key, std::size_t index, unsigned key_spec);
  CK_RV load_key_objects(const pkcs11_container& container, unsigned key_spec, std::uint16_t bits,
                         const container_info_record& info);
  CK_RV load_certificate_object(const pkcs11_container& container, unsigned key_spec,
                                const container_info_record& info);
  [[nodiscard]] bool listed(CK_OBJECT_CLASS object_class, std::string_view container, unsigned key_spec) const;
  bool place_taken(const pkcs11_object& object, std::string_view container);

  pkcs11_card_store& store_;
  pkcs11_object_list& objects_;
  pkcs11_standalone_cert_manager& standalone_;
  pkcs11_container_list containers_;
};

}  // namespace vt
