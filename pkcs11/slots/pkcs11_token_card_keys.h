// pkcs11_token_card_keys: the token's card keys as the card-backed contexts
// see them (pkcs11/mechanisms/pkcs11_card_keys.h): containers found in the
// token's container list, the key-pair commands of its card store.
//
// A private-key command costs one exchange once the key's container is
// known: the container list stays in memory and the container directory is
// assumed selected. When the card answers "file not found" (another
// command or process left another directory selected) the directory is
// selected and the command sent once more; the public-key export goes the
// same way. Key-pair generation, which creates files, selects first.
#pragma once

#include "pkcs11/mechanisms/pkcs11_card_keys.h"

namespace vt {

class pkcs11_token;

class pkcs11_token_card_keys final : public pkcs11_card_keys {
 public:
  explicit pkcs11_token_card_keys(pkcs11_token& token) : token_(token) {}

  CK_RV locate(const pkcs11_object& key, card_key_place& place) override;
  CK_RV locate_or_create(const pkcs11_object& key, card_key_place& place) override;
  CK_RV complete(pkcs11_object& key) override;
  CK_RV private_operation(private_op op, const card_key_place& place, std::uint32_t hash_id,
                          std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                          std::size_t& length) override;
  bool holds_key(const card_key_place& place) override;
  CK_RV generate_pair(const card_key_place& place, std::uint32_t bits) override;
  CK_RV export_public(const card_key_place& place, std::uint32_t& algorithm, std::span<std::uint8_t> blob,
                      std::size_t& length) override;
  void discard_pair(const pkcs11_object& public_key) override;
  void discard_container_if_empty(const pkcs11_object& key) override;
  CK_RV card_device(device_base*& device) override;

 private:
  // Connected, with the container directory selected.
  CK_RV card_ready();
  // Connected; `command` runs, and once more after selecting the container
  // directory when the card does not find its file.
  template <typename Command>
  CK_RV in_container_dir(Command command);

  pkcs11_token& token_;
};

}  // namespace vt
