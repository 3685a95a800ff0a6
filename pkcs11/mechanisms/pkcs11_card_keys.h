// pkcs11_card_keys: what the card-backed contexts ask of their token: where
// a token key lives on the card, the card's private-key commands on it, the
// key's public values, key-pair generation in a container, and the card
// connection for the session-key commands. The token implements it; the
// contexts reach it through pkcs11_mechanism_host::card_keys().
//
// Results are those of the layers below, unchanged: PKCS#11 codes, card
// status words, the card layer's small codes and the container codes
// (VR_NO_SUCH_CONTAINER, VR_CONTAINER_OUT_OF_RANGE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class device_base;
class pkcs11_object;

// A key pair on the card: its container's index (0 to 7) and key spec (1
// exchange, 2 signature).
struct card_key_place {
  std::size_t index = 0;
  unsigned key_spec = 2;
};

class pkcs11_card_keys {
 public:
  enum class private_op : unsigned char { sign, decrypt, raw };

  virtual ~pkcs11_card_keys() = default;

  // The place of a token key (its CKA_CONTAINER_NAME and CKA_KEY_SPEC, 2
  // when absent); the card's containers are read first when they are not.
  // A private key that does not stand for a card key pair has none
  // (CKR_KEY_FUNCTION_NOT_PERMITTED).
  virtual CK_RV locate(const pkcs11_object& key, card_key_place& place) = 0;
  // The same for a key about to be generated: the container is created when
  // its name is new.
  virtual CK_RV locate_or_create(const pkcs11_object& key, card_key_place& place) = 0;
  // Fills a token key with the values kept on the card (RSA modulus and
  // exponent, EC point) when it lacks them.
  virtual CK_RV complete(pkcs11_object& key) = 0;
  // AsymSign (with `hash_id`), AsymEnDecrypt or AsymKeyOperation on the
  // place's private key. The result bytes go to `out` (an answer longer than
  // `out` is 0x9000) and their number to `length`.
  virtual CK_RV private_operation(private_op op, const card_key_place& place, std::uint32_t hash_id,
                                  std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                  std::size_t& length) = 0;
  // Whether the place holds a key already (a pair, or a public key stored
  // by itself); a card that cannot say counts as holding one.
  virtual bool holds_key(const card_key_place& place) = 0;
  // A new pair in the place's key files: RSA for 1024 and 2048 bits, EC for
  // 256 and 521; the size is recorded in the container's map record.
  virtual CK_RV generate_pair(const card_key_place& place, std::uint32_t bits) = 0;
  // The public key of the place: algorithm and blob (RSA 264 bytes, EC 144,
  // the bit length little-endian).
  virtual CK_RV export_public(const card_key_place& place, std::uint32_t& algorithm, std::span<std::uint8_t> blob,
                              std::size_t& length) = 0;
  // Undoes a generation whose objects could not be stored: the pair's files
  // and records go, then the container when nothing else is left in it.
  virtual void discard_pair(const pkcs11_object& public_key) = 0;
  // Deletes the key's container when it holds no key pair and no
  // certificate (a generation that failed in a container it made).
  virtual void discard_container_if_empty(const pkcs11_object& key) = 0;
  // The card connection, made when there is none.
  virtual CK_RV card_device(device_base*& device) = 0;
};

}  // namespace vt
